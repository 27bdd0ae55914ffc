// Publishing packages, read back the way clients read them: the manifests through the engine's
// factories from an HTTP server on 127.0.0.1 that serves the publishing root, and every chunk
// through a range request on the URL a download node is asked for.
#include "kiv/publish/package_publisher.h"

#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "file/scratch_folder.h"
#include "kiv/file/crc32.h"
#include "kiv/http/curl_request_factory.h"
#include "kiv/http/proxy.h"
#include "kiv/http/proxy_factory.h"
#include "kiv/http/round_robin_session_factory.h"
#include "kiv/http/session.h"
#include "kiv/http/stringstream_writer.h"
#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/node_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/manifest/xml_http_node_list_manifest_factory.h"
#include "kiv/manifest/xml_http_package_manifest_factory.h"
#include "kiv/publish/node_list_publisher.h"
#include "kiv/publish/publish_exception.h"
#include "support/test_node_server.h"

namespace kiv::publish {
namespace {

namespace fs = std::filesystem;
using file::testing::ScratchFolder;

// Each Create answers a new http::EmptyProxy; the curl request factory below is built on this
// factory, so every manifest load and chunk fetch in these tests uses it.
class DirectProxyFactory : public http::ProxyFactory {
 public:
  std::shared_ptr<http::Proxy> Create() override { return std::make_shared<http::EmptyProxy>(); }
};

// Deterministic test content: byte i is ((i*31 + seed*17) XOR (i >> 8)) cut to a char. For seed 1
// the first three bytes are 17, 48 and 79, so files of one size still differ by seed.
std::string Bytes(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 17) ^ (i >> 8));
  return bytes;
}

// Every file below a folder, as "path" lines, for "nothing was written" checks.
std::string Listing(const fs::path& folder) {
  std::string listing;
  // The error_code overloads end the loop instead of throwing. A folder that does not exist
  // therefore lists as the empty string, the same as an empty one.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Paths are relative and slash-separated. The recursive iterator yields a folder before its
    // contents, so a version folder with one file lists as "3.2.0\n3.2.0/a.bin\n".
    listing += it->path().lexically_relative(folder).generic_string() + "\n";
  }
  return listing;
}

// Each test gets its own ScratchFolder with src and root below it. Nothing is served until a test
// calls Serve, so tests that only publish need no server.
class PackagePublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(source());
    fs::create_directories(root());
  }
  // Drops the server before the fixture's members go. Tests that never called Serve leave server_
  // null, and the reset does nothing.
  void TearDown() override { server_.reset(); }

  fs::path source() const { return scratch_ / "src"; }
  fs::path root() const { return scratch_ / "root"; }

  PackagePublishOptions Options() const {
    PackagePublishOptions options;
    options.sourceFolder = source();
    options.root = root();
    options.partnerId = "partner-7";
    options.packageId = "pkg-100";
    options.versionId = "3.2.0";
    // Four-byte chunks make the small test files span several chunks: 9 bytes become chunks 0-3,
    // 4-7 and 8, and 5 bytes become 0-3 and 4.
    options.chunkSize = 4;
    return options;
  }

  // Serves the publishing root over HTTP; the node list names this server three times.
  void Serve() {
    server_ = std::make_unique<test::TestNodeServer>(root());
    server_->Start();
    // The node list is published after Start so it can name server_->Host(). The two entries spell
    // the node path as "/packages/" and "packages", and FetchAndVerify fetches every chunk from
    // each, so both spellings must compose into URLs the server answers.
    NodeListPublisher().Publish(
        root(), "partner-7",
        {{"n-01", server_->Host(), "/packages/", 1}, {"n-02", server_->Host(), "packages", 2}});
  }

  HttpManifestEndpoint Endpoint() {
    // Points the manifest factories at the test server through the fixture's curl factory, the
    // same one the chunk requests use.
    return HttpManifestEndpoint{server_->Host(), &requestFactory_, 5, 20, 1 << 20};
  }

  std::shared_ptr<const PackageManifest> LoadPackage(const std::string& locator) {
    // A bare package id loads the current version and "id/version" the exact one. A bare id with
    // no current manifest throws ManifestLocatorException, as InactiveWithoutCurrent shows.
    return XmlHttpPackageManifestFactory(Endpoint()).Get(locator, session_);
  }

  // The URL a download node is asked for, composed the way the chunk requests compose it.
  static std::string ChunkUrl(const NodeManifest& node, const PackageManifest& package,
                              const std::string& filePath) {
    Poco::URI uri("http", node.GetHost(), node.GetPath());
    // Each segment is resolved with a trailing slash so the next one is added below it; without
    // the slash, resolve would replace the last segment. For a node path "/packages/" this yields
    // /packages/partner-7/pkg-100/3.2.0/ followed by the file path.
    uri.resolve(package.GetPartnerId() + "/");
    uri.resolve(package.GetId() + "/");
    uri.resolve(package.GetVersionId() + "/");
    // The file path is parsed as a URI reference here, so a '%', '?' or '#' in it would change the
    // URL. The publisher refuses such names, as the "name with %" case below shows.
    uri.resolve(filePath);
    return uri.toString();
  }

  // Bounds are inclusive: lower 4 and upper 7 ask for four bytes, which the size check in
  // FetchAndVerify relies on. A failed request adds a nonfatal failure and still answers whatever
  // body arrived.
  std::string FetchRange(const std::string& url, uint64_t lower, uint64_t upper) {
    std::stringstream body;
    http::StringstreamWriter writer(&body);
    http::RequestParams params(url, &writer);
    params.rangeLower = static_cast<int64_t>(lower);
    params.rangeUpper = static_cast<int64_t>(upper);
    params.timeout = 20;
    const http::RequestResult result = requestFactory_.CreateRequest(params, session_)->Perform();
    EXPECT_EQ(result.state, http::State::Success) << url << " " << result.errorDetails;
    return body.str();
  }

  // Fetches every chunk of every file from each node and checks it against the manifest;
  // answers the files' contents as fetched.
  std::map<std::string, std::string> FetchAndVerify(const PackageManifest& package) {
    const auto nodes =
        XmlHttpNodeListManifestFactory(Endpoint(), nullptr).Get("partner-7", session_);
    std::map<std::string, std::string> contents;
    for (const auto& node : nodes->GetNodes()) {
      for (const auto& file : package.GetFiles()) {
        SCOPED_TRACE(file->GetPath());
        const std::string url = ChunkUrl(*node, package, file->GetPath());
        std::string whole;
        // GetChecksums()[i] is read for every chunk index below. A manifest with fewer checksums
        // than chunks is therefore reported and its file skipped, rather than indexed past the
        // end.
        if (file->GetChecksums().size() != file->GetChunkCount()) {
          ADD_FAILURE() << "checksum count";
          continue;
        }
        for (uint32_t i = 0; i < file->GetChunkCount(); ++i) {
          const uint64_t lower = uint64_t{i} * file->GetChunkSize();
          // The last chunk stops at the file's end. A 9-byte file in 4-byte chunks gives, for i =
          // 2, lower 8 and upper min(12, 9) - 1 = 8, a single byte.
          const uint64_t upper = std::min(lower + file->GetChunkSize(), file->GetSize()) - 1;
          const std::string chunk = FetchRange(url, lower, upper);
          EXPECT_EQ(chunk.size(), upper - lower + 1);
          EXPECT_EQ(file::Crc32(chunk.data(), chunk.size()), file->GetChecksums()[i]) << i;
          whole += chunk;
        }
        // Every node writes the same key, so the map keeps the last node's bytes. The other nodes
        // are checked only through the size and CRC expectations above.
        contents[file->GetPath()] = whole;
      }
    }
    return contents;
  }

  ScratchFolder scratch_;
  std::unique_ptr<test::TestNodeServer> server_;
  DirectProxyFactory proxyFactory_;
  // Declared after proxyFactory_ because members are built in declaration order, so the pointer it
  // receives is to a constructed factory.
  http::CurlRequestFactory requestFactory_{&proxyFactory_};
  // One session serves manifest loads and chunk fetches alike.
  std::shared_ptr<http::Session> session_ = http::RoundRobinSessionFactory().Create();
};

TEST_F(PackagePublisherTest, RoundTripThroughTheManifestHostAndTheNodes) {
  // Sizes 9, 8, 3, 0 and 5 sum to the 25 bytes GetTotalSize must report. The last name puts a
  // space and XML-special characters through the manifest and the chunk URL.
  const std::map<std::string, std::string> files = {
      {"setup/start.sh", Bytes(9, 1)},        // one byte over two chunks
      {"data/maps/europe.bin", Bytes(8, 2)},  // an exact multiple
      {"data/small.bin", Bytes(3, 3)},        // less than one chunk
      {"empty.txt", ""},
      {"with space & <xml> \"chars\".txt", Bytes(5, 4)},
  };
  for (const auto& [path, bytes] : files) scratch_.WriteFile(fs::path("src") / path, bytes);
  // An empty folder in the source must not appear as a file; the path list below has exactly the
  // five files.
  fs::create_directories(source() / "empty-folder");

  PackagePublishOptions options = Options();
  options.name = "Demo package";
  options.run = "setup/start.sh";
  const PublishedPackage published = PackagePublisher().Publish(options);
  // The answered path is built on the canonical root, so the expectation canonicalises root() too.
  // The manifest sits under manifests/<package>/<version>.xml, apart from the files.
  EXPECT_EQ(published.manifestPath, fs::canonical(root()) / "manifests" / "pkg-100" / "3.2.0.xml");
  // Files are placed under packages/<partner>/<package>/<version>/ with the source's subfolders
  // kept.
  EXPECT_TRUE(fs::is_directory(root() / "packages/partner-7/pkg-100/3.2.0/data/maps"));

  Serve();
  const auto current = LoadPackage("pkg-100");
  const auto exact = LoadPackage("pkg-100/3.2.0");
  // With one version published, the current locator and the exact one must describe the same
  // package.
  for (const auto& package : {current, exact}) {
    EXPECT_EQ(package->GetId(), "pkg-100");
    EXPECT_EQ(package->GetName(), "Demo package");
    EXPECT_EQ(package->GetPartnerId(), "partner-7");
    EXPECT_EQ(package->GetVersionId(), "3.2.0");
    EXPECT_TRUE(package->IsActive());
    // No policy was set, so even an arbitrary code such as "AQ" is allowed.
    EXPECT_TRUE(package->IsCountryAllowed("AQ"));
    EXPECT_EQ(package->GetTotalSize(), 25u);
    ASSERT_NE(package->GetRunFile(), nullptr);
    EXPECT_EQ(package->GetRunFile()->GetPath(), "setup/start.sh");
    // Four other files: the five files less the one named as run file.
    EXPECT_EQ(package->GetOtherFiles().size(), 4u);
  }
  // Files in byte order of their paths; the empty folder is no file.
  std::vector<std::string> paths;
  for (const auto& file : exact->GetFiles()) {
    paths.push_back(file->GetPath());
    EXPECT_EQ(file->GetChunkSize(), 4u);
    EXPECT_EQ(file->GetSize(), files.at(file->GetPath()).size());
  }
  EXPECT_EQ(paths,
            (std::vector<std::string>{"data/maps/europe.bin", "data/small.bin", "empty.txt",
                                      "setup/start.sh", "with space & <xml> \"chars\".txt"}));
  // Both nodes must serve every chunk, and the reassembled contents must equal what was written,
  // the empty file included.
  EXPECT_EQ(FetchAndVerify(*exact), files);
}

TEST_F(PackagePublisherTest, CountryPolicies) {
  scratch_.WriteFile("src/a.bin", "abc");
  struct Case {
    const char* version;
    GeofencePolicy policy;
    std::vector<std::string> codes;
    std::map<std::string, bool> allowed;
  };
  // Unset and None both allow every code; Whitelist allows only the listed codes, and Blacklist
  // everything but them.
  const Case kCases[] = {
      {"1", GeofencePolicy::Unset, {}, {{"SE", true}, {"US", true}}},
      {"2", GeofencePolicy::None, {}, {{"SE", true}, {"US", true}}},
      {"3", GeofencePolicy::Whitelist, {"SE", "NO"}, {{"SE", true}, {"NO", true}, {"US", false}}},
      {"4", GeofencePolicy::Blacklist, {"AQ", "BV"}, {{"AQ", false}, {"BV", false}, {"SE", true}}},
  };
  for (const auto& c : kCases) {
    PackagePublishOptions options = Options();
    options.versionId = c.version;
    options.policy = c.policy;
    options.countryCodes = c.codes;
    options.run = "a.bin";
    // All versions are published before Serve, each with the default options otherwise, which is
    // how the last one becomes current.
    PackagePublisher().Publish(options);
  }
  Serve();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    const auto package = LoadPackage(std::string("pkg-100/") + c.version);
    ASSERT_NE(package->GetRunFile(), nullptr);
    for (const auto& [code, allowed] : c.allowed) {
      EXPECT_EQ(package->IsCountryAllowed(code), allowed) << code;
    }
  }
  // The last publish made its version current.
  EXPECT_EQ(LoadPackage("pkg-100")->GetVersionId(), "4");
}

TEST_F(PackagePublisherTest, InactiveWithoutCurrent) {
  scratch_.WriteFile("src/a.bin", "abc");
  PackagePublishOptions options = Options();
  options.active = false;
  // Without a current manifest, only the exact locator can find this version.
  options.writeCurrent = false;
  PackagePublisher().Publish(options);
  Serve();
  EXPECT_FALSE(LoadPackage("pkg-100/3.2.0")->IsActive());
  EXPECT_THROW(LoadPackage("pkg-100"), ManifestLocatorException);
}

TEST_F(PackagePublisherTest, EmptyPackage) {
  // The source folder is empty (SetUp only created it), yet a manifest is still written and can be
  // loaded as the current one.
  PackagePublisher().Publish(Options());
  Serve();
  const auto package = LoadPackage("pkg-100");
  EXPECT_TRUE(package->GetFiles().empty());
  EXPECT_EQ(package->GetTotalSize(), 0u);
}

TEST_F(PackagePublisherTest, LinkInsideTheFolderIsPublishedUnderItsOwnName) {
  scratch_.WriteFile("src/real/a.bin", "hello");
  // A relative link target resolves against the link's folder, so src/alias.bin points at
  // src/real/a.bin, inside the source.
  fs::create_symlink("real/a.bin", source() / "alias.bin");
  PackagePublisher().Publish(Options());
  EXPECT_EQ(ScratchFolder::ReadFile(root() / "packages/partner-7/pkg-100/3.2.0/alias.bin"),
            "hello");
  // The target's bytes are published as a regular file under the link's own name.
  EXPECT_FALSE(fs::is_symlink(root() / "packages/partner-7/pkg-100/3.2.0/alias.bin"));
}

TEST_F(PackagePublisherTest, CopiesAreIndependentOfTheSourceAndLinksShareIt) {
  const fs::path a = scratch_.WriteFile("src/a.bin", "abcdefgh");
  // The default places copies: editing the source afterwards leaves the published bytes alone.
  PackagePublishOptions options = Options();
  ASSERT_EQ(options.placement, FilePlacement::Copy);
  PackagePublisher().Publish(options);
  const fs::path published = root() / "packages/partner-7/pkg-100/3.2.0/a.bin";
  // These locals hide the fixture's source() for the rest of the test; st_ino tells whether two
  // paths are one file.
  struct stat source {
  }, copy{};
  ASSERT_EQ(stat(a.c_str(), &source), 0);
  ASSERT_EQ(stat(published.c_str(), &copy), 0);
  // Different inodes: the published file is a separate copy.
  EXPECT_NE(source.st_ino, copy.st_ino);
  {
    // in|out opens without truncating, so writing "ABCD" turns the source into "ABCDefgh" in
    // place.
    std::ofstream edit(a, std::ios::binary | std::ios::in | std::ios::out);
    edit << "ABCD";
  }
  EXPECT_EQ(ScratchFolder::ReadFile(published), "abcdefgh");
  scratch_.WriteFile("src/a.bin", "abcdefgh");
  // The inode is read again because WriteFile may have put a new file at this path; the link check
  // needs the current one.
  ASSERT_EQ(stat(a.c_str(), &source), 0);

  options.placement = FilePlacement::Link;
  options.versionId = "3.2.1";
  PackagePublisher().Publish(options);
  struct stat link {};
  ASSERT_EQ(stat((root() / "packages/partner-7/pkg-100/3.2.1/a.bin").c_str(), &link), 0);
  // stat follows symbolic links, so an equal inode shows the published path reaches the source
  // file itself, whether by a hard or a symbolic link.
  EXPECT_EQ(source.st_ino, link.st_ino);
}

TEST_F(PackagePublisherTest, PublishedVersionIsKeptUnlessReplaced) {
  scratch_.WriteFile("src/a.bin", "first");
  PackagePublishOptions options = Options();
  options.placement = FilePlacement::Copy;
  PackagePublisher().Publish(options);
  const fs::path published = root() / "packages/partner-7/pkg-100/3.2.0/a.bin";
  const std::string manifest = ScratchFolder::ReadFile(root() / "manifests/pkg-100/3.2.0.xml");

  scratch_.WriteFile("src/a.bin", "second version");
  // Publishing an existing version again without replace is refused, and neither the files nor the
  // manifest change.
  EXPECT_THROW(PackagePublisher().Publish(options), PublishException);
  EXPECT_EQ(ScratchFolder::ReadFile(published), "first");
  EXPECT_EQ(ScratchFolder::ReadFile(root() / "manifests/pkg-100/3.2.0.xml"), manifest);

  options.replace = true;
  PackagePublisher().Publish(options);
  EXPECT_EQ(ScratchFolder::ReadFile(published), "second version");
  Serve();
  // "second version" is 14 bytes, so chunks of 4, 4, 4 and 2 are fetched from each node and
  // checked against the new checksums.
  EXPECT_EQ(FetchAndVerify(*LoadPackage("pkg-100")).at("a.bin"), "second version");
  // No staging or replaced folder is left beside the version.
  EXPECT_EQ(Listing(root() / "packages/partner-7/pkg-100"), "3.2.0\n3.2.0/a.bin\n");
}

TEST_F(PackagePublisherTest, BadInputIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& source, PackagePublishOptions&)> setUp;
  };
  // The relative link sits in src/sub, so "../../outside.bin" resolves to the outside.bin written
  // beside src. Every case must be refused with a non-empty message.
  const std::vector<Case> kCases = {
      {"bad partner", [](auto&, auto& o) { o.partnerId = "a/b"; }},
      {"bad package", [](auto&, auto& o) { o.packageId = ".."; }},
      {"empty version", [](auto&, auto& o) { o.versionId = ""; }},
      {"version current", [](auto&, auto& o) { o.versionId = "current"; }},
      {"chunk size 0", [](auto&, auto& o) { o.chunkSize = 0; }},
      {"name with newline", [](auto&, auto& o) { o.name = "a\nb"; }},
      {"run not in package", [](auto&, auto& o) { o.run = "missing.exe"; }},
      {"run absolute", [](auto&, auto& o) { o.run = "/a.bin"; }},
      {"codes without policy", [](auto&, auto& o) { o.countryCodes = {"SE"}; }},
      {"codes with None",
       [](auto&, auto& o) {
         o.policy = GeofencePolicy::None;
         o.countryCodes = {"SE"};
       }},
      {"whitelist without codes", [](auto&, auto& o) { o.policy = GeofencePolicy::Whitelist; }},
      {"lowercase code",
       [](auto&, auto& o) {
         o.policy = GeofencePolicy::Blacklist;
         o.countryCodes = {"se"};
       }},
      {"source missing", [](auto&, auto& o) { o.sourceFolder /= "missing"; }},
      {"source is a file", [](auto& s, auto& o) { o.sourceFolder = s / "a.bin"; }},
      {"root inside source", [](auto& s, auto& o) { o.root = s / "out"; }},
      {"link out of the folder",
       [](auto& s, auto&) { fs::create_symlink("/etc/hostname", s / "escape"); }},
      {"relative link out of the folder",
       [](auto& s, auto&) { fs::create_symlink("../../outside.bin", s / "sub/escape"); }},
      {"dangling link", [](auto& s, auto&) { fs::create_symlink("nowhere", s / "dangling"); }},
      {"link to a folder", [](auto& s, auto&) { fs::create_symlink("sub", s / "folder-link"); }},
      {"pipe", [](auto& s, auto&) { ASSERT_EQ(mkfifo((s / "pipe").c_str(), 0644), 0); }},
      {"name with %", [](auto& s, auto&) { std::ofstream(s / "100%.bin") << "x"; }},
      {"name with newline", [](auto& s, auto&) { std::ofstream(s / "a\nb") << "x"; }},
      {"name not UTF-8", [](auto& s, auto&) { std::ofstream(s / "\xFF.bin") << "x"; }},
      {"name with backslash", [](auto& s, auto&) { std::ofstream(s / "a\\b") << "x"; }},
      // 2^29 one-byte chunks are one too many; refused before a byte is read or copied.
      {"too many chunks",
       [](auto& s, auto& o) {
         o.chunkSize = 1;
         fs::resize_file(s / "a.bin", uint64_t{1} << 29);
       }},
  };
  // Each case gets a fresh ScratchFolder, so links, pipes and oversized files from one case never
  // reach the next.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const fs::path src = scratch / "src";
    scratch.WriteFile("src/a.bin", "abcdef");
    scratch.WriteFile("src/sub/b.bin", "x");
    scratch.WriteFile("outside.bin", "secret");
    fs::create_directories(scratch / "root");
    PackagePublishOptions options = Options();
    options.sourceFolder = src;
    options.root = scratch / "root";
    // The case runs after the baseline is written, so it can add entries to the source or change
    // options.
    c.setUp(src, options);
    try {
      PackagePublisher().Publish(options);
      ADD_FAILURE() << "published";
    } catch (const PublishException& e) {
      EXPECT_NE(std::string(e.what()), "");
    }
    // The root must stay empty in every case, not even gaining a folder.
    EXPECT_EQ(Listing(scratch / "root"), "");
  }
}

TEST_F(PackagePublisherTest, RootThatIsAFileIsRefused) {
  scratch_.WriteFile("src/a.bin", "abc");
  PackagePublishOptions options = Options();
  options.root = scratch_.WriteFile("root-file", "not a folder");
  EXPECT_THROW(PackagePublisher().Publish(options), PublishException);
  // The file standing where the root should be keeps its contents.
  EXPECT_EQ(ScratchFolder::ReadFile(options.root), "not a folder");
}

}  // namespace
}  // namespace kiv::publish
