// The updater's launch parameters: command line, string table, locales, settings.
#include "kiv/updater/updater_parameters.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kiv/settings/constants.h"

namespace kiv::updater {
namespace {

// Loads with an empty string table, the temporary folder "/tmp/user" and a relative data path, so
// only the arguments decide what the command-line fields hold.
UpdaterParameters LoadArguments(const std::vector<std::string>& arguments) {
  return UpdaterParameters::Load({}, "/tmp/user", "Kemba/Corvan Update/KLV", arguments);
}

TEST(UpdaterParametersTest, CommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string packageVersion;
    std::string skinVersion;
    // Signed 32 bits: a log value read as unsigned wraps, so 4294967287 (2^32 - 9) gives -9 and
    // 4294967295 gives -1, while 4294967296 no longer fits and stops the parse.
    int32_t logLevel;
  };
  // Each case lists the whole argument vector, argument 0 included, and parsing runs left to right
  // until the first malformed log value. In "malformed stops the parse", packageVersion=1 is kept,
  // while log=x drops the later packageVersion=2, log=4 and skinVersion=3, so the level stays at
  // the unset -9.
  const Case kCases[] = {
      {"none", {"/opt/kemba-updater"}, "?", "?", -9},
      {"all three", {"prog", "packageVersion=2.1", "skinVersion=7", "log=3"}, "2.1", "7", 3},
      {"negative level", {"prog", "log=-2"}, "?", "?", -2},
      {"negation modulo 2^32", {"prog", "log=4294967287"}, "?", "?", -9},
      {"largest value", {"prog", "log=4294967295"}, "?", "?", -1},
      {"digits up to a non-digit", {"prog", "log=3x"}, "?", "?", 3},
      {"white space and plus", {"prog", "log= \t+12"}, "?", "?", 12},
      {"malformed stops the parse",
       {"prog", "packageVersion=1", "log=x", "packageVersion=2", "log=4", "skinVersion=3"},
       "1",
       "?",
       -9},
      {"too large stops the parse", {"prog", "log=5", "log=4294967296", "log=6"}, "?", "?", 5},
      {"sign without digits stops", {"prog", "log=-", "skinVersion=1"}, "?", "?", -9},
      {"empty version is not unspecified", {"prog", "packageVersion="}, "", "?", -9},
      {"prefixes are case-sensitive", {"prog", "PackageVersion=1", "LOG=3"}, "?", "?", -9},
      {"later overrides earlier", {"prog", "skinVersion=1", "skinVersion=2"}, "?", "2", -9},
      {"argument 0 is tested too", {"log=5"}, "?", "?", 5},
      {"malformed argument 0 stops everything", {"log=", "log=1"}, "?", "?", -9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const UpdaterParameters p = LoadArguments(c.arguments);
    EXPECT_EQ(p.packageVersion, c.packageVersion);
    EXPECT_EQ(p.skinVersion, c.skinVersion);
    EXPECT_EQ(p.logLevel, c.logLevel);
  }
}

TEST(UpdaterParametersTest, ProgramPathIsTheRunningExecutableNotArgumentZero) {
  // The expected path is the resolved link of the running process, so the check holds whatever
  // argument 0 says, even an empty string or one that parses as a setting.
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  for (const char* argument0 : {"./kemba-updater", "kemba-updater", "log=5", ""}) {
    SCOPED_TRACE(argument0);
    const UpdaterParameters p = LoadArguments({argument0, "skinVersion=4"});
    EXPECT_TRUE(std::filesystem::path(p.programPath).is_absolute()) << p.programPath;
    EXPECT_TRUE(std::filesystem::equivalent(p.programPath, self)) << p.programPath;
    EXPECT_EQ(p.skinVersion, "4");
  }
  // Argument 0 is still read like any other argument.
  EXPECT_EQ(LoadArguments({"log=5"}).logLevel, 5);
  // Even an empty argument list yields a program path.
  EXPECT_FALSE(LoadArguments({}).programPath.empty());
}

TEST(UpdaterParametersTest, LoadsStringTable) {
  // 300 characters, more than the 254 the product name is expected to keep.
  const std::string longName(300, 'n');
  // 254 two-byte characters fit; the 255th is cut without splitting a character.
  std::string umlauts;
  // 260 two-byte characters make 520 bytes; the folder name is expected to keep 508 of them.
  for (int i = 0; i < 260; ++i) umlauts += "\xC3\xA4";
  const StringTable strings = {
      {103, "partner"}, {104, "skin-partner"}, {105, "launch"}, {106, "3.0"},
      {107, "skin"},    {108, "package"},      {109, longName}, {110, umlauts},
  };
  const UpdaterParameters p =
      UpdaterParameters::Load(strings, "/home/u/.cache", "Kemba/Corvan Update/KLV", {"prog"});
  EXPECT_TRUE(p.elevate);
  // The host stays empty here; ToEngineSettings then keeps the default host.
  EXPECT_EQ(p.manifestHost, "");
  EXPECT_EQ(p.partnerId, "partner");
  EXPECT_EQ(p.skinPartnerId, "skin-partner");
  EXPECT_EQ(p.launchPackageId, "launch");
  EXPECT_EQ(p.fallbackVersion, "3.0");
  EXPECT_EQ(p.skinPackageId, "skin");
  EXPECT_EQ(p.packageId, "package");
  EXPECT_EQ(p.productName, std::string(254, 'n'));
  EXPECT_EQ(p.folderName.size(), 254u * 2);
  // The data folder joins the temporary folder and the relative path with a slash.
  EXPECT_EQ(p.dataFolder, "/home/u/.cache/Kemba/Corvan Update/KLV");
  EXPECT_EQ(p.skinRootFolder, p.dataFolder);
  // With no language list the skin package id is used as it is, so any locale gets the data folder
  // plus "skin". The default locale is empty, and with no package version on the command line
  // Version() falls back to "3.0".
  EXPECT_EQ(p.SkinFolder("de"), "/home/u/.cache/Kemba/Corvan Update/KLV/skin");
  EXPECT_TRUE(p.languages.empty());
  EXPECT_EQ(p.DefaultLocale(), "");
  EXPECT_EQ(p.Version(), "3.0");

  // Without a temporary folder the data folder is the relative path alone.
  EXPECT_EQ(UpdaterParameters::Load(strings, "", "Kemba/KLV", {}).dataFolder, "Kemba/KLV");
}

TEST(UpdaterParametersTest, SplitsLocaleTables) {
  // Segments split on ';'. Empty segments and those without '=' are dropped, and each kept segment
  // splits at its first '=' only. Spaces are kept on both sides, an empty key still counts, and
  // the order follows the input.
  const LocaleTable table = SplitLocaleTable(";;de=Nord;;no-equals;fr=a=b; it = x ;=v;");
  const LocaleTable expected = {{"de", "Nord"}, {"fr", "a=b"}, {" it ", " x "}, {"", "v"}};
  EXPECT_EQ(table, expected);
  EXPECT_TRUE(SplitLocaleTable("").empty());
  EXPECT_TRUE(SplitLocaleTable(";;;").empty());
}

// Lookup tries the asked locale, then the default locale, and stops there: "it" with "de=A;fr=B"
// gives "A" through "de". A value with no key=value segment, such as "plain", comes back whole.
TEST(UpdaterParametersTest, LocalizedValueFallsBackOneLevel) {
  UpdaterParameters p;
  p.languages = {{"de", "Deutsch"}, {"fr", "Français"}};
  p.defaultLocale = "de";
  EXPECT_EQ(p.LocalizedValue("fr", "de=A;fr=B"), "B");
  EXPECT_EQ(p.LocalizedValue("de", "de=A;fr=B"), "A");
  EXPECT_EQ(p.LocalizedValue("it", "de=A;fr=B"), "A");
  EXPECT_EQ(p.LocalizedValue("it", "plain"), "plain");
  EXPECT_EQ(p.LocalizedValue("it", "fr=B"), "");  // the default locale has no entry either
  EXPECT_EQ(p.DefaultLocale(), "de");

  // A default locale with no entry ends the lookup with an empty result; other entries are not
  // tried.
  p.defaultLocale = "it";
  EXPECT_EQ(p.LocalizedValue("it", "de=A;fr=B"), "");

  // Without a language list the value is never split, and DefaultLocale() ignores the stored
  // defaultLocale.
  p.languages.clear();
  EXPECT_EQ(p.LocalizedValue("de", "de=A;fr=B"), "de=A;fr=B");
  EXPECT_EQ(p.DefaultLocale(), "");
}

TEST(UpdaterParametersTest, LanguagesComeFromTheTable) {
  const StringTable strings = {
      {112, "de=Deutsch;fr=Français"}, {113, "de"}, {107, "de=s-de;fr=s-fr"}};
  // The table's language list and default locale fill languages and the default, and the skin
  // package id then resolves per locale. The unknown locale "xx" falls back to "de", giving
  // "/t/d/s-de".
  const UpdaterParameters p = UpdaterParameters::Load(strings, "/t", "d", {"prog"});
  const LocaleTable expected = {{"de", "Deutsch"}, {"fr", "Français"}};
  EXPECT_EQ(p.languages, expected);
  EXPECT_EQ(p.DefaultLocale(), "de");
  EXPECT_EQ(p.SkinPackageId("fr"), "s-fr");
  EXPECT_EQ(p.SkinFolder("xx"), "/t/d/s-de");
}

// Only the Unspecified value brings in the fallback. An empty package version is a real version
// and comes back empty, and with both unset the result reads "?".
TEST(UpdaterParametersTest, VersionUsesFallbackOnlyWhileUnspecified) {
  UpdaterParameters p;
  p.fallbackVersion = "3.0";
  EXPECT_EQ(p.Version(), "3.0");
  p.packageVersion = "2.0";
  EXPECT_EQ(p.Version(), "2.0");
  p.packageVersion = "";
  EXPECT_EQ(p.Version(), "");
  p.packageVersion = Unspecified;
  p.fallbackVersion = "";
  EXPECT_EQ(p.Version(), "?");
}

// The engine folders hang off the relative data path alone, without the "/tmp/user" prefix the
// data folder carries. Defaults built with 4 give 12 transfer threads and 6 running works, and the
// log level comes from the command line.
TEST(UpdaterParametersTest, DerivesEngineSettings) {
  const EngineSettings defaults(4);
  UpdaterParameters p = LoadArguments({"prog", "log=3"});
  EngineSettings settings = p.ToEngineSettings(defaults);
  EXPECT_EQ(settings.manifestHost, defaults.manifestHost);
  EXPECT_EQ(settings.transferThreads, 12);
  EXPECT_EQ(settings.maxRunningWorks, 6);
  EXPECT_EQ(settings.logLevel, 3);
  EXPECT_EQ(settings.speedWindowSeconds, 1);
  EXPECT_EQ(settings.transfersFolder, "Kemba/Corvan Update/KLV/transfers");
  EXPECT_EQ(settings.logsFolder, "Kemba/Corvan Update/KLV/logs");
  EXPECT_EQ(settings.geolocationUrl, defaults.geolocationUrl);

  // A set manifest host replaces the default one; the geolocation URL stays the default's either
  // way.
  p.manifestHost = "127.0.0.1:8470";
  settings = p.ToEngineSettings(defaults);
  EXPECT_EQ(settings.manifestHost, "127.0.0.1:8470");
  EXPECT_EQ(settings.geolocationUrl, defaults.geolocationUrl);
}

}  // namespace
}  // namespace kiv::updater
