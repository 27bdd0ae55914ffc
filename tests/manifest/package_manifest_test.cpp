// Package and file manifests loaded from real XML text: the worked example, the validation
// rules, chunk arithmetic and the path rules that keep writes inside the destination folder.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <limits>
#include <sstream>
#include <vector>

#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/manifest_text_parser.h"
#include "kiv/manifest/standard_file_manifest.h"
#include "kiv/manifest/standard_package_manifest.h"

namespace kiv {
namespace {

// Three chunks of 1024, 1024 and 1 bytes.
const std::string kChecksums = "0123456789abcdefDEADBEEF";

// start.exe has 2049 bytes in 1024-byte chunks, so it needs three chunks and 24 hex digits of
// checksums, eight per chunk. maps.bin is empty and written in attribute form. The version block
// repeats the package's id and run and blacklists AQ and BV. Edits rewrite this text, so every
// `from` must occur in it.
const std::string kExample =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<package>\n"
    "  <id>pkg-100</id>\n"
    "  <name>Demo package</name>\n"
    "  <partnerId>partner-7</partnerId>\n"
    "  <versionId>3.2.0</versionId>\n"
    "  <run>setup/start.exe</run>\n"
    "  <isActive>true</isActive>\n"
    "  <version>\n"
    "    <id>3.2.0</id>\n"
    "    <run>setup/start.exe</run>\n"
    "    <policy>Blacklist</policy>\n"
    "    <countryCodes><countryCode>AQ</countryCode><countryCode>BV</countryCode></countryCodes>\n"
    "  </version>\n"
    "  <files>\n"
    "    <file><path>setup/start.exe</path><chunksize>1024</chunksize><size>2049</size>"
    "<checksums>" +
    kChecksums +
    "</checksums></file>\n"
    "    <file path=\"data/maps.bin\" chunksize=\"1024\" size=\"0\" checksums=\"\"/>\n"
    "  </files>\n"
    "</package>\n";

// One substitution for Edit: from is the exact text to find and to is what replaces it.
struct Replacement {
  std::string from;
  std::string to;
};

// The example with every occurrence of each `from` replaced.
std::string Edit(const std::vector<Replacement>& replacements) {
  // Replacements apply in order to the growing text, so each later one sees the result of the
  // earlier ones.
  std::string text = kExample;
  for (const auto& r : replacements) {
    // A from that is missing from the example records a test failure. Without this check, a stale
    // edit would leave the document unchanged and the case could pass or fail for an unrelated
    // reason.
    size_t at = text.find(r.from);
    EXPECT_NE(at, std::string::npos) << "fixture does not contain " << r.from;
    while (at != std::string::npos) {
      text.replace(at, r.from.size(), r.to);
      // The search resumes after the inserted text. A replacement that contains its own from, such
      // as "<files>" becoming "<files><!-- two files -->", therefore does not loop forever.
      at = text.find(r.from, at + r.to.size());
    }
  }
  return text;
}

// Parses XML into a property tree and loads a package from it; a ManifestParseException may come
// from either step.
std::shared_ptr<StandardPackageManifest> LoadPackage(const std::string& xml) {
  std::istringstream input(xml);
  boost::property_tree::ptree tree;
  ParseXmlManifest(input, tree);
  auto package = std::make_shared<StandardPackageManifest>();
  package->Load(tree);
  return package;
}

// Traced: 2049 bytes in 1024-byte chunks rounds up to 3 chunks. The 24 digits split into three
// 8-digit words, so "DEADBEEF" reads as 0xdeadbeef whatever its letter case. The total size is
// 2049 + 0. The file that run names is the run file; the rest are other files.
TEST(PackageManifestTest, WorkedExampleLoadsAsDescribed) {
  const auto package = LoadPackage(kExample);
  EXPECT_EQ(package->GetId(), "pkg-100");
  EXPECT_EQ(package->GetName(), "Demo package");
  EXPECT_EQ(package->GetPartnerId(), "partner-7");
  EXPECT_EQ(package->GetVersionId(), "3.2.0");
  EXPECT_EQ(package->GetRun(), "setup/start.exe");
  EXPECT_TRUE(package->IsActive());

  ASSERT_EQ(package->GetFiles().size(), 2u);
  const auto& start = package->GetFiles()[0];
  const auto& maps = package->GetFiles()[1];
  EXPECT_EQ(package->GetRunFile(), start);
  EXPECT_EQ(package->GetRunFiles(), FileManifestList{start});
  EXPECT_EQ(package->GetOtherFiles(), FileManifestList{maps});
  EXPECT_EQ(package->GetTotalSize(), 2049u);

  EXPECT_EQ(start->GetPath(), "setup/start.exe");
  EXPECT_EQ(start->GetChunkSize(), 1024u);
  EXPECT_EQ(start->GetSize(), 2049u);
  EXPECT_EQ(start->GetChunkCount(), 3u);
  EXPECT_EQ(start->GetChecksums(), (std::vector<uint32_t>{0x01234567, 0x89abcdef, 0xdeadbeef}));
  // The attribute form of a file loads like the element form.
  EXPECT_EQ(maps->GetPath(), "data/maps.bin");
  EXPECT_EQ(maps->GetChunkCount(), 0u);
  EXPECT_TRUE(maps->GetChecksums().empty());

  // Codes compare exactly. Under this blacklist only AQ and BV are refused, while "aq", "AQ " and
  // "" are allowed, so a code must already be upper case and unpadded to match.
  for (const char* code : {"AQ", "BV"}) EXPECT_FALSE(package->IsCountryAllowed(code)) << code;
  for (const char* code : {"SE", "aq", "", "AQ "})
    EXPECT_TRUE(package->IsCountryAllowed(code)) << code;
}

TEST(PackageManifestTest, InvalidDocumentsFailToParse) {
  struct Case {
    const char* name;
    std::vector<Replacement> edits;
  };
  const std::string startFile = "<file><path>setup/start.exe</path>";
  // The files and countryCodes elements may hold only their item elements, with no comment or
  // attribute, although comments elsewhere load (see ValidVariants). The version's id and run must
  // match the package's. Policy names are case-sensitive, codes need a policy and codes have two
  // letters. Checksums must be exactly 8 hex digits per chunk. Chunk size 0 is refused even for an
  // empty file, and the checksums attribute must be present even when empty.
  const std::vector<Case> kCases = {
      {"no package root", {{"package>", "pkg>"}}},
      {"empty id", {{"<id>pkg-100</id>", "<id></id>"}}},
      {"missing name", {{"<name>Demo package</name>", ""}}},
      {"empty partnerId", {{"<partnerId>partner-7</partnerId>", "<partnerId/>"}}},
      {"missing versionId", {{"<versionId>3.2.0</versionId>", ""}}},
      {"missing files", {{"<files>", "<filez>"}, {"</files>", "</filez>"}}},
      {"comment inside files", {{"<files>", "<files><!-- two files -->"}}},
      {"attribute on files", {{"<files>", "<files count=\"2\">"}}},
      {"other element inside files", {{"<files>", "<files><folder/>"}}},
      {"comment inside countryCodes", {{"<countryCodes>", "<countryCodes><!-- x -->"}}},
      {"attribute on countryCodes", {{"<countryCodes>", "<countryCodes n=\"2\">"}}},
      {"run names no file", {{"<run>setup/start.exe</run>", "<run>setup/other.exe</run>"}}},
      {"version id differs", {{"<id>3.2.0</id>", "<id>3.2.1</id>"}}},
      {"version run differs", {{"<run>setup/start.exe</run>\n    <policy>", "<policy>"}}},
      {"missing version id", {{"<id>3.2.0</id>", ""}}},
      {"policy in lower case", {{"Blacklist", "blacklist"}}},
      {"codes without policy", {{"<policy>Blacklist</policy>", ""}}},
      {"three-letter code", {{"<countryCode>AQ</countryCode>", "<countryCode>AQX</countryCode>"}}},
      {"23 checksum digits", {{kChecksums, kChecksums.substr(1)}}},
      {"25 checksum digits", {{kChecksums, kChecksums + "0"}}},
      {"non-hexadecimal checksum", {{"DEADBEEF", "DEADBEEG"}}},
      {"chunksize 0 with empty checksums", {{"chunksize=\"1024\"", "chunksize=\"0\""}}},
      {"size 0 without checksums", {{" checksums=\"\"", ""}}},
      {"negative size", {{"<size>2049</size>", "<size>-1</size>"}}},
      {"size with trailing text", {{"<size>2049</size>", "<size>2049 bytes</size>"}}},
      {"chunksize past 32 bits",
       {{"<chunksize>1024</chunksize>", "<chunksize>4294967296</chunksize>"}}},
      {"missing path", {{startFile, "<file>"}}},
      {"rounding overflows",
       {{"chunksize=\"1024\" size=\"0\"", "chunksize=\"2\" size=\"18446744073709551615\""}}},
      {"too many chunks",
       {{"chunksize=\"1024\" size=\"0\"", "chunksize=\"1\" size=\"536870912\""}}},
      {"not XML", {{"<package>", "<package"}}},
  };
  // The throw may come from the XML parser ("not XML") or from Load; the test accepts either.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(LoadPackage(Edit(c.edits)), ManifestParseException);
  }
}

// This checks the raw text with no normalisation. Empty text, a leading slash, a drive prefix in
// the first segment, "." or ".." segments and empty segments are refused. Names that only begin
// with dots, or carry a colon in a later segment, are accepted.
TEST(PackageManifestTest, PathsThatLeaveTheDestinationAreRefused) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case kCases[] = {
      {"data/maps.bin", true},
      {"maps.bin", true},
      {"a\\..\\b.bin", true},  // backslashes are ordinary characters here
      {"..data/x", true},
      {"data/.hidden", true},
      {"data/c:x", true},
      {"", false},
      {"/etc/passwd", false},
      {"../maps.bin", false},
      {"data/../../maps.bin", false},
      {"data/..", false},
      {"./maps.bin", false},
      {"data//maps.bin", false},
      {"data/", false},
      {"data/./maps.bin", false},
      {"C:/Windows/x.dll", false},
      {"c:x.dll", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(StandardFileManifest::IsSafeRelativePath(c.path), c.safe);
  }
  // A NUL byte would cut the name short when the file is opened.
  EXPECT_FALSE(StandardFileManifest::IsSafeRelativePath(std::string("data/a\0b", 8)));
}

// A package path is refused only when it could lead out of the destination; "." and empty
// segments cannot, and load in their normal form, which is also how run names the file.
TEST(PackageManifestTest, PackagePathsLoadInTheirNormalFormOrAreRefused) {
  // Loading drops "." and empty segments first and then applies the path rules. "./../maps.bin" is
  // still refused because ".." remains, while "." alone and "data/" are refused.
  struct Case {
    const char* path;
    const char* loaded;  // nullptr: the package is refused
  };
  const Case kCases[] = {
      {"data/maps.bin", "data/maps.bin"},
      {"./maps.bin", "maps.bin"},
      {"data//maps.bin", "data/maps.bin"},
      {"data/./maps.bin", "data/maps.bin"},
      {"./data/.//maps.bin", "data/maps.bin"},
      {"a\\..\\b.bin", "a\\..\\b.bin"},
      {"", nullptr},
      {".", nullptr},
      {"data/", nullptr},
      {"/etc/passwd", nullptr},
      {"//etc/passwd", nullptr},
      {"../maps.bin", nullptr},
      {"./../maps.bin", nullptr},
      {"data/../../maps.bin", nullptr},
      {"data/..", nullptr},
      {"C:/Windows/x.dll", nullptr},
      {"d:x.dll", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // Only the attribute-form file's path is replaced, so the case's path lands in GetFiles()[1].
    const std::string xml =
        Edit({{"path=\"data/maps.bin\"", std::string("path=\"") + c.path + "\""}});
    if (c.loaded != nullptr) {
      EXPECT_EQ(LoadPackage(xml)->GetFiles()[1]->GetPath(), c.loaded);
    } else {
      EXPECT_THROW(LoadPackage(xml), ManifestParseException);
    }
  }
  // The XML character reference for NUL must be refused, whether by the parser or by the path
  // rules.
  EXPECT_THROW(LoadPackage(Edit({{"path=\"data/maps.bin\"", "path=\"data/a&#0;b\""}})),
               ManifestParseException);
  // run and the version's run name the file in any form that normalises to its path.
  const auto package =
      LoadPackage(Edit({{"<path>setup/start.exe</path>", "<path>./setup//start.exe</path>"},
                        {"<run>setup/start.exe</run>\n  <isActive>",
                         "<run>setup/./start.exe</run>\n  <isActive>"}}));
  // The package-level run is edited alone, because its from text includes the following isActive
  // line. The version's run keeps "setup/start.exe", so both spellings must normalise to the
  // file's path, and GetRun returns the normalised form.
  ASSERT_NE(package->GetRunFile(), nullptr);
  EXPECT_EQ(package->GetRunFile()->GetPath(), "setup/start.exe");
  EXPECT_EQ(package->GetRun(), "setup/start.exe");
}

// A file of size 0 has no chunks, so its checksum text names nothing: whatever its length, the
// file is valid and has no checksums.
TEST(PackageManifestTest, AnEmptyFileLoadsWhateverItsChecksumText) {
  // The texts are empty, a valid 8-digit word, non-hex text and 17 digits. None of them is
  // checked, because the chunk count is 0.
  for (const char* text : {"", "0123abcd", "xyz", "0123456789abcdef0"}) {
    SCOPED_TRACE(text);
    const auto package = LoadPackage(Edit(
        {{"size=\"0\" checksums=\"\"", std::string("size=\"0\" checksums=\"") + text + "\""}}));
    const auto& empty = package->GetFiles()[1];
    EXPECT_EQ(empty->GetSize(), 0u);
    EXPECT_EQ(empty->GetChunkCount(), 0u);
    EXPECT_TRUE(empty->GetChecksums().empty());
  }
}

// A case that sets only name and edits gets the example's id, an active package, one run file and
// one other file.
TEST(PackageManifestTest, ValidVariants) {
  struct Case {
    const char* name;
    std::vector<Replacement> edits;
    std::string id = "pkg-100";
    bool active = true;
    size_t runFiles = 1;
    size_t otherFiles = 1;
  };
  const std::string secondStart =
      "<file path=\"setup/start.exe\" chunksize=\"1024\" size=\"0\" checksums=\"\"/>";
  // The id element wins over the id attribute, and id keeps its spaces while numbers are trimmed.
  // isActive "0" and "false" give false; "yes" or no element gives true. Removing the run text
  // removes both run elements, since Edit replaces every occurrence, so no file is a run file. A
  // second file with the run path makes two run files.
  const std::vector<Case> kCases = {
      {"id only as an attribute",
       {{"<package>", "<package id=\"pkg-100\">"}, {"<id>pkg-100</id>", ""}}},
      {"element wins over attribute", {{"<package>", "<package id=\"other\">"}}},
      {"id keeps surrounding spaces", {{"<id>pkg-100</id>", "<id> pkg-100 </id>"}}, " pkg-100 "},
      {"isActive 0", {{"<isActive>true</isActive>", "<isActive>0</isActive>"}}, "pkg-100", false},
      {"isActive false",
       {{"<isActive>true</isActive>", "<isActive>false</isActive>"}},
       "pkg-100",
       false},
      {"isActive yes reads as true", {{"<isActive>true</isActive>", "<isActive>yes</isActive>"}}},
      {"isActive absent", {{"<isActive>true</isActive>", ""}}},
      {"numbers surrounded by spaces", {{"<size>2049</size>", "<size> 2049\n</size>"}}},
      {"comments elsewhere are ignored", {{"<id>", "<!-- c --><id>"}}},
      {"empty run", {{"<run>setup/start.exe</run>", ""}}, "pkg-100", true, 0, 2},
      {"two run files", {{"</files>", secondStart + "</files>"}}, "pkg-100", true, 2, 1},
      {"no version element",
       {{"<policy>Blacklist</policy>", ""},
        {"<countryCodes><countryCode>AQ</countryCode><countryCode>BV</countryCode></countryCodes>",
         ""},
        {"<version>", "<!--"},
        {"</version>", "-->"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto package = LoadPackage(Edit(c.edits));
    EXPECT_EQ(package->GetId(), c.id);
    EXPECT_EQ(package->IsActive(), c.active);
    EXPECT_EQ(package->GetRunFiles().size(), c.runFiles);
    EXPECT_EQ(package->GetOtherFiles().size(), c.otherFiles);
    // GetRunFile is expected to be the last of the run files, or null when there are none.
    const auto expectedRunFile = c.runFiles == 0 ? nullptr : package->GetRunFiles().back();
    EXPECT_EQ(package->GetRunFile(), expectedRunFile);
  }
}

// Whitelist allows only its exact codes ("se" is refused) and allows nothing when it has none.
// Blacklist without codes allows everything, and None ignores its codes. The duplicate SE shows
// that repeated codes load.
TEST(PackageManifestTest, CountryPolicies) {
  struct Case {
    const char* name;
    std::string version;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
  };
  const std::string codes =
      "<countryCodes><countryCode>SE</countryCode><countryCode>SE</countryCode></countryCodes>";
  const Case kCases[] = {
      {"whitelist", "<policy>Whitelist</policy>" + codes, {"SE"}, {"NO", "se"}},
      {"whitelist without codes", "<policy>Whitelist</policy>", {}, {"SE", "NO"}},
      {"blacklist without codes", "<policy>Blacklist</policy>", {"SE", "NO"}, {}},
      {"policy None with codes", "<policy>None</policy>" + codes, {"SE", "NO"}, {}},
      {"empty policy, no codes", "<policy></policy>", {"SE"}, {}},
  };
  const std::string original =
      "<policy>Blacklist</policy>\n"
      "    <countryCodes><countryCode>AQ</countryCode><countryCode>BV</countryCode></countryCodes>";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto package = LoadPackage(Edit({{original, c.version}}));
    for (const auto& code : c.allowed) EXPECT_TRUE(package->IsCountryAllowed(code)) << code;
    for (const auto& code : c.refused) EXPECT_FALSE(package->IsCountryAllowed(code)) << code;
    ASSERT_NE(package->GetVersion(), nullptr);
    // Even the empty policy element loads to a policy other than Unset.
    EXPECT_NE(package->GetVersion()->GetPolicy(), GeofencePolicy::Unset);
  }
}

// ChunkCount rounds size up to whole chunks: 2049 bytes of 1024 give 3, and chunk size 0 gives 0.
// 536870911 one-byte chunks is the most allowed, and one more throws ManifestOverflowException. So
// does a size near 2^64 whose rounding up overflows. The largest 32-bit chunk size times 1000
// divides exactly to 1000.
TEST(FileManifestTest, ChunkCountLimits) {
  constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    uint32_t chunkSize;
    uint64_t size;
    int64_t count;  // -1: overflow
  };
  const Case kCases[] = {
      {"chunksize 0", 0, 100, 0},
      {"empty file", 1024, 0, 0},
      {"exact multiple", 1024, 2048, 2},
      {"one byte over", 1024, 2049, 3},
      {"last chunk count allowed", 1, 536870911, 536870911},
      {"one chunk too many", 1, 536870912, -1},
      {"rounding overflows", 2, kMax64, -1},
      {"largest chunk size", std::numeric_limits<uint32_t>::max(), 4294967295ull * 1000, 1000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.count < 0) {
      EXPECT_THROW(FileManifest::ChunkCount(c.chunkSize, c.size), ManifestOverflowException);
    } else {
      EXPECT_EQ(FileManifest::ChunkCount(c.chunkSize, c.size), static_cast<uint32_t>(c.count));
    }
  }
}

}  // namespace
}  // namespace kiv
