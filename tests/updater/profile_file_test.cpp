// The profile file: what a good one gives the run, each way a file is refused (with its file,
// line and key), the options that name it and where it is found, and its keys in the engine.
#include "kiv/updater/profile_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "kiv/trust/ed25519_key.h"
#include "kiv/updater/profile_keys.h"
#include "kiv/updater/trusted_key.h"
#include "kiv/updater/updater_options.h"

namespace kiv::updater {
namespace {

namespace fs = std::filesystem;

// A second application: every required key, a language table and per-locale values.
const std::string kGood =
    "# Lumen Maps for the profile tests\n"
    "\n"
    "manifestHost=https://manifests.lumen.example:8443\n"
    "partnerId=lu0000000000000000000001\n"
    "skinPartnerId=lu0000000000000000000002\n"
    "packageId=lu0000000000000000000003\n"
    "launchPackageId=de=lumen-de;en=lumen-en\n"
    "skinPackageId=de=lumen-skin-de;en=lumen-skin-en\n"
    "productName=de=Lumen Karten;en=Lumen Maps # 2\n"
    "folderName=Lumen\n"
    "\t# indented comment\n"
    "languages=en=English;de=Deutsch\n"
    "defaultLocale=en\n"
    "  fallbackVersion =\t4.2 \n"
    "geolocationUrl=http://geo.lumen.example/where\n"
    "analyticsTransfersUrl=http://transfers.lumen.example\n"
    "analyticsEventsUrl=http://events.lumen.example\n";

// Each test gets its own scratch folder in the temporary directory, named after the process id and
// the test name. Parallel runs do not collide, and SetUp clears what a killed earlier run left
// behind. The keys folder holds two key pairs, a plain-text recovery file and a file that is not a
// public key. ca.pem sits beside the profile.
class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() /
               ("kiv-profile-file-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "keys");
    trust::WriteKeyPair(scratch_ / "keys" / "lumen");
    trust::WriteKeyPair(scratch_ / "keys" / "second");
    // PathsAreTakenFromTheProfilesFolder parses a profile whose recoveryKeyFile points here, and
    // that parse succeeds even though the file is only the word "recovery".
    Write(scratch_ / "keys" / "recovery.pub", "recovery\n");
    Write(scratch_ / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
    // Used by the "not a key" case: a trustedKeyFile entry naming it must be refused.
    Write(scratch_ / "keys" / "not-a-key.pub", "kiv-ed25519 not-base64!\n");
  }
  void TearDown() override { fs::remove_all(scratch_); }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path Profile() const { return scratch_ / "lumen.profile"; }
  // Parses text alone; nothing is written. Profile() is used for error messages and as the folder
  // that relative paths are taken from.
  ProfileFile Parse(const std::string& text) const { return ParseProfileFile(text, Profile()); }

  fs::path scratch_;
};

// text (kGood by default) with the line of key replaced, or removed when line is empty, or
// added when key is not in it.
std::string With(const std::string& key, const std::string& line,
                 std::string text = kGood) {
  // The search includes the leading newline, so only a whole key at the start of a line matches;
  // "skinPartnerId=" is not found for "partnerId". Example: With("folderName", "") finds
  // "\nfolderName=Lumen\n". The range from at + 1 through the next newline, including it, is
  // replaced by "", which deletes the whole line.
  const size_t at = text.find("\n" + key + "=");
  // Keys not yet in the text, such as trustedKeyFile, are appended as a new last line.
  if (at == std::string::npos) return text + line + "\n";
  const size_t end = text.find('\n', at + 1);
  text.replace(at + 1, end - at, line.empty() ? "" : line + "\n");
  return text;
}

TEST_F(ProfileFileTest, GoodFileGivesTheStringTableEndpointsAndDataFolder) {
  // Blanks around the key and value, CRLF line ends, a comment after blanks, "#" in a value.
  std::string text = kGood;
  // Inserts "\r" before each "\n", then steps 2 past the new "\r\n" pair so the same newline is
  // not found again.
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
  const ProfileFile file = Parse(text);

  EXPECT_EQ(file.path, Profile().string());
  // Only the string-table keys appear here. fallbackVersion loses the blanks and tab around both
  // key and value. productName keeps "# 2", since "#" starts a comment only at the start of a
  // line.
  const StringTable expected = {
      {kManifestHostString, "https://manifests.lumen.example:8443"},
      {kPartnerIdString, "lu0000000000000000000001"},
      {kSkinPartnerIdString, "lu0000000000000000000002"},
      {kLaunchPackageIdString, "de=lumen-de;en=lumen-en"},
      {kFallbackVersionString, "4.2"},
      {kSkinPackageIdString, "de=lumen-skin-de;en=lumen-skin-en"},
      {kPackageIdString, "lu0000000000000000000003"},
      {kProductNameString, "de=Lumen Karten;en=Lumen Maps # 2"},
      {kFolderNameString, "Lumen"},
      {kLanguagesString, "en=English;de=Deutsch"},
      {kDefaultLocaleString, "en"},
  };
  EXPECT_EQ(file.strings, expected);
  // manifestCacheHost is not in the file; the parse copies manifestHost into it.
  const std::map<std::string, std::string> values = {
      {"manifestCacheHost", "https://manifests.lumen.example:8443"},
      {"geolocationUrl", "http://geo.lumen.example/where"},
      {"analyticsTransfersUrl", "http://transfers.lumen.example"},
      {"analyticsEventsUrl", "http://events.lumen.example"},
  };
  EXPECT_EQ(file.values, values);
  // No dataPath: one folder per partner and package.
  EXPECT_EQ(file.relativeDataPath, "Kemba/lu0000000000000000000001/lu0000000000000000000003");
  EXPECT_TRUE(file.trustedKeyFiles.empty());
  EXPECT_EQ(file.caFile, "");

  // The per-locale values read as the compiled table's do.
  const UpdaterParameters p =
      UpdaterParameters::Load(file.strings, "/tmp/u", file.relativeDataPath, {"prog"});
  EXPECT_EQ(p.ProductName("de"), "Lumen Karten");
  // "fr" is not among the languages, so the default locale "en" is used.
  EXPECT_EQ(p.ProductName("fr"), "Lumen Maps # 2");
  // The skin folder is the base folder, then the data path, then the skin package for the locale.
  EXPECT_EQ(p.SkinFolder("de"), "/tmp/u/Kemba/lu0000000000000000000001/"
                                "lu0000000000000000000003/lumen-skin-de");
  EXPECT_EQ(p.LaunchPackageId("en"), "lumen-en");
  EXPECT_EQ(p.Version(), "4.2");
  ASSERT_EQ(p.languages.size(), 2u);
  // Languages keep the file's order: en first, de second.
  EXPECT_EQ(p.languages[1], (std::pair<std::string, std::string>("de", "Deutsch")));
}

TEST_F(ProfileFileTest, PathsAreTakenFromTheProfilesFolder) {
  const fs::path other = scratch_ / "other";
  fs::create_directories(other);
  const std::string absolute = (scratch_ / "keys" / "second.pub").string();
  // The list is split on ";" and blanks after it are dropped. The relative entry is resolved
  // against the profile's folder; the absolute one stays as given.
  const ProfileFile file = Parse(With("trustedKeyFile", "trustedKeyFile=keys/lumen.pub; " +
                                                            absolute) +
                                 "recoveryKeyFile=./keys/../keys/recovery.pub\n"
                                 "caFile=ca.pem\n"
                                 "dataPath=Lumen/Maps data\n");
  EXPECT_EQ(file.trustedKeyFiles,
            (std::vector<std::string>{(scratch_ / "keys" / "lumen.pub").string(), absolute}));
  // "./keys/../keys/recovery.pub" comes back normalized to scratch_/keys/recovery.pub.
  EXPECT_EQ(file.recoveryKeyFiles,
            std::vector<std::string>{(scratch_ / "keys" / "recovery.pub").string()});
  EXPECT_EQ(file.caFile, (scratch_ / "ca.pem").string());
  // dataPath is kept relative and with its blank, replacing the default partner/package folder.
  EXPECT_EQ(file.relativeDataPath, "Lumen/Maps data");

  // The keys and the CA bundle reach the engine; either key may sign.
  UpdaterParameters p = UpdaterParameters::Load(file.strings, "/tmp/u", file.relativeDataPath, {});
  file.ApplyTo(p);
  EXPECT_EQ(p.recoveryKeyFiles, file.recoveryKeyFiles);
  EngineSettings settings = p.ToEngineSettings(EngineSettings(2));
  EXPECT_EQ(settings.caFile, file.caFile);
  // Loads each trusted key file, in list order, into the settings as a key line.
  ApplyTrustedKeyFiles(p, settings);
  ASSERT_EQ(settings.trustedKeys.size(), 2u);
  EXPECT_EQ(settings.trustedKeys[0], trust::PublicKey::Load(scratch_ / "keys" / "lumen.pub").ToLine());
  EXPECT_EQ(settings.trustedKeys[1], trust::PublicKey::Load(absolute).ToLine());
  // The sequence state lives in a "trust" folder under the base folder and the data path.
  EXPECT_EQ(settings.sequenceStateFolder, "/tmp/u/Lumen/Maps data/trust");

  // A key file gone by the time of the run: no download, the settings unchanged.
  fs::remove(scratch_ / "keys" / "lumen.pub");
  EngineSettings untouched(2);
  // Loading fails at run time when a listed key file has vanished. The settings passed in gain no
  // keys.
  EXPECT_THROW(ApplyTrustedKeyFiles(p, untouched), TrustedKeyException);
  EXPECT_TRUE(untouched.trustedKeys.empty());
}

TEST_F(ProfileFileTest, RefusedFilesNameTheLineAndTheKey) {
  struct Case {
    const char* name;
    std::string text;
    // Compared as a prefix of what comes after the profile's path; longer messages may add a
    // reason.
    std::string message;  // after "FILE"
  };
  // 255 characters, one more than the 254 allowed.
  const std::string longName(255, 'x');
  const Case kCases[] = {
      {"unknown key", kGood + "partnerID=lu01\n", ":18: unknown key \"partnerID\""},
      {"duplicate key", kGood + "partnerId=lu01\n", ":18: partnerId is given twice (first on line 4)"},
      {"line without =", With("folderName", "folderName Lumen"),
       ":10: no \"=\" in \"folderName Lumen\""},
      {"no key", kGood + "=x\n", ":18: no key before \"=\""},
      {"identifier", With("packageId", "packageId=lu 03"),
       ":6: bad packageId \"lu 03\": it contains ' '"},
      {"empty value", With("skinPartnerId", "skinPartnerId="), ":5: bad skinPartnerId \"\": it is empty"},
      {"manifest host with a path", With("manifestHost", "manifestHost=http://m.example/x"),
       ":3: bad manifestHost"},
      {"manifest host of another scheme", With("manifestHost", "manifestHost=ftp://m.example"),
       ":3: bad manifestHost"},
      {"url", With("geolocationUrl", "geolocationUrl=geo.lumen.example"), ":15: bad geolocationUrl"},
      {"absolute data path", kGood + "dataPath=/var/lumen\n", ":18: bad dataPath \"/var/lumen\": it is absolute"},
      {"data path out of the temporary folder", kGood + "dataPath=Lumen/../..\n",
       ":18: bad dataPath"},
      {"per-locale value without languages", With("languages", "", With("defaultLocale", "")),
       ":7: bad launchPackageId \"de=lumen-de;en=lumen-en\": it is a per-locale table, which needs the languages key"},
      {"per-locale value without the default locale", With("folderName", "folderName=de=Lumen"),
       ":10: bad folderName \"de=Lumen\": it has no entry for the default locale \"en\""},
      {"per-locale entry without =", With("skinPackageId", "skinPackageId=de=s-de;en"),
       ":8: bad skinPackageId \"de=s-de;en\": it has the entry \"en\" without \"=\""},
      {"per-locale identifier", With("skinPackageId", "skinPackageId=de=s de;en=s-en"),
       ":8: bad skinPackageId \"de=s de;en=s-en\": it has the entry \"de=s de\", whose value contains ' '"},
      {"locale twice", With("languages", "languages=en=English;en=Englisch"),
       ":12: bad languages \"en=English;en=Englisch\": it names the locale \"en\" twice"},
      {"defaultLocale without languages", With("languages", ""),
       ":12: defaultLocale is given without languages"},
      {"languages without defaultLocale", With("defaultLocale", ""),
       ":12: languages is given without defaultLocale"},
      {"default locale not offered", With("defaultLocale", "defaultLocale=fr"),
       ":13: bad defaultLocale \"fr\": it is not one of the locales of languages (line 12)"},
      {"too long for a resource", With("folderName", "folderName=" + longName),
       ":10: bad folderName \"" + longName + "\": it is longer than the 254 characters"},
      {"control character", With("folderName", "folderName=Lu\x01men"),
       ":10: bad folderName \"Lu\\x01men\": it contains a control character"},
      {"missing key file", kGood + "trustedKeyFile=keys/gone.pub\n",
       ":18: bad trustedKeyFile \"keys/gone.pub\": it names \"" +
           (scratch_ / "keys" / "gone.pub").string() + "\", not a file"},
      {"not a key", kGood + "trustedKeyFile=keys/lumen.pub;keys/not-a-key.pub\n",
       ":18: bad trustedKeyFile \"keys/lumen.pub;keys/not-a-key.pub\": it names a file that is not a public key"},
      {"empty list entry", kGood + "recoveryKeyFile=keys/recovery.pub;\n",
       ":18: bad recoveryKeyFile \"keys/recovery.pub;\": it has an empty entry"},
      {"missing CA file", kGood + "caFile=gone.pem\n", ":18: bad caFile \"gone.pem\": it names"},
      {"required key missing", With("analyticsEventsUrl", ""),
       ": analyticsEventsUrl is missing (analytics endpoint for events)"},
      {"first bad line wins", With("partnerId", "partnerId=a b") + "caFile=gone.pem\n",
       ":4: bad partnerId"},
  };
  // Each case must throw ProfileFileError; a parse that returns is itself a failure.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      Parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ProfileFileError& e) {
      const std::string expected = Profile().string() + c.message;
      EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
    }
  }
}

TEST_F(ProfileFileTest, FileThatCannotBeReadIsRefused) {
  Write(Profile(), kGood);
  // The good file on disk reads through the same parse.
  EXPECT_EQ(ReadProfileFile(Profile()).strings.at(kPartnerIdString), "lu0000000000000000000001");
  const struct {
    fs::path path;
    std::string message;
  } kCases[] = {
      {scratch_ / "gone.profile", ": cannot be read: No such file or directory"},
      {scratch_ / "keys", ": cannot be read: not a regular file"},
  };
  for (const auto& c : kCases) {
    try {
      ReadProfileFile(c.path);
      ADD_FAILURE() << c.path << " accepted";
    } catch (const ProfileFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.path.string() + c.message);
    }
  }
}

TEST_F(ProfileFileTest, FileProfileKeepsOnlyTheCompiledCatalogsAndSupportHost) {
  const BuildProfile& compiled = ProgramBuildProfile();  // the demo profile, which names a key
  ASSERT_FALSE(compiled.Value(kTrustedKeyFileValue).empty());
  // Merges the parsed file over the compiled profile. The name changes, supportHost and the
  // catalogs carry over, and the compiled trusted key file is dropped.
  const BuildProfile profile = Parse(kGood).ToBuildProfile(compiled);
  EXPECT_NE(profile.name, compiled.name);
  EXPECT_EQ(profile.Value("supportHost"), compiled.Value("supportHost"));
  EXPECT_EQ(profile.catalogs, compiled.catalogs);
  // kGood names no trusted key, and the compiled one is not kept.
  EXPECT_EQ(profile.Value(kTrustedKeyFileValue), "");
  EXPECT_EQ(profile.strings.count(kManifestHostString), 1u);
  // The engine defaults come from the file's endpoints, not the compiled ones.
  const EngineSettings settings = profile.EngineDefaults();
  EXPECT_EQ(settings.manifestHost, "https://manifests.lumen.example:8443");
  EXPECT_EQ(settings.geolocationUrl, "http://geo.lumen.example/where");
  EXPECT_EQ(settings.analyticsTransfersUrl, "http://transfers.lumen.example");
  EXPECT_EQ(settings.analyticsEventsUrl, "http://events.lumen.example");
}

// The example shipped with the documentation is a profile the program accepts, with every key
// in it (the optional ones commented out).
TEST_F(ProfileFileTest, ShippedExampleIsAGoodProfile) {
  std::ifstream in(KIV_PROFILE_EXAMPLE, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  const ProfileFile file = Parse(text);
  // 11 string-table entries, the same count as kGood gives.
  EXPECT_EQ(file.strings.size(), 11u);
  EXPECT_EQ(file.relativeDataPath, "Kemba/lu0000000000000000000001/lu0000000000000000000003");
  // Every known key must appear at the start of a line, either set or commented out as "#key=".
  for (const ProfileKey& key : ProfileKeys()) {
    const std::string line = std::string(key.name) + "=";
    EXPECT_TRUE(text.find("\n" + line) != std::string::npos ||
                text.find("\n#" + line) != std::string::npos)
        << key.name;
  }
}

TEST(UpdaterOptionsTest, OptionsAndLaunchArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> profile;
    bool help;
    std::vector<std::string> rest;
  };
  const Case kCases[] = {
      {{"prog"}, std::nullopt, false, {"prog"}},
      {{"prog", "log=3", "--profile", "a.profile", "skinVersion=2"}, "a.profile", false,
       {"prog", "log=3", "skinVersion=2"}},
      {{"prog", "--profile=b.profile", "packageVersion=1"}, "b.profile", false,
       {"prog", "packageVersion=1"}},
      // The file after --profile is the file, whatever it looks like.
      {{"prog", "--profile", "log=4"}, "log=4", false, {"prog"}},
      {{"--weird-name", "--help"}, std::nullopt, true, {"--weird-name"}},
  };
  for (const Case& c : kCases) {
    const UpdaterOptions options = ParseUpdaterOptions(c.arguments);
    EXPECT_EQ(options.profile, c.profile);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.arguments, c.rest);
  }
  // Refused, in order: no file after --profile, an empty file name, a misspelled option, the short
  // -h, and --profile given twice.
  const std::vector<std::vector<std::string>> kRefused = {
      {"prog", "--profile"},     {"prog", "--profile="},
      {"prog", "--prfile", "a"}, {"prog", "-h"},
      {"prog", "--profile", "a", "--profile", "b"},
  };
  for (const auto& arguments : kRefused) {
    EXPECT_THROW(ParseUpdaterOptions(arguments), UsageError) << arguments[1];
  }
  // --version sets its own flag instead of being refused.
  EXPECT_TRUE(ParseUpdaterOptions({"prog", "--version"}).version);
}

TEST_F(ProfileFileTest, ProfileFileIsTheNamedOneElseTheOneBesideTheProgram) {
  const fs::path program = scratch_ / "bin" / "kemba-updater";
  fs::create_directories(program.parent_path());
  const UpdaterOptions none = ParseUpdaterOptions({"prog"});
  const UpdaterOptions named = ParseUpdaterOptions({"prog", "--profile", "x.profile"});
  // Nothing named and nothing beside the program, so no profile file is used.
  EXPECT_EQ(ProfileFilePath(none, program), std::nullopt);
  EXPECT_EQ(ProfileFilePath(named, program), fs::path("x.profile"));

  // Anything of that name beside the program is its profile, even a link to nowhere: it is then
  // refused as unreadable, never passed over for the compiled one.
  const fs::path beside = program.parent_path() / kProfileFileName;
  fs::create_symlink(scratch_ / "nowhere", beside);
  // The dangling link is still chosen, so reading it fails instead of falling back to the compiled
  // profile.
  EXPECT_EQ(ProfileFilePath(none, program), beside);
  EXPECT_THROW(ReadProfileFile(beside), ProfileFileError);
  // A named profile wins over one beside the program.
  EXPECT_EQ(ProfileFilePath(named, program), fs::path("x.profile"));
}

TEST(UpdaterOptionsTest, UsageListsEveryKeyWithItsResource) {
  const std::string usage = UsageText();
  for (const ProfileKey& key : ProfileKeys()) {
    // The usage lists each key as two blanks, the name, "*" when required and the resource number
    // in parentheses when it has one.
    std::string name = std::string("  ") + key.name + (key.required ? "*" : "");
    if (key.resource != 0) name += " (" + std::to_string(key.resource) + ")";
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
  // One fixed entry, so that the expected format is checked against known text, not only against
  // itself.
  EXPECT_NE(usage.find("  skinPackageId* (107)"), std::string::npos);
  EXPECT_NE(usage.find("--profile FILE"), std::string::npos);
}

}  // namespace
}  // namespace kiv::updater
