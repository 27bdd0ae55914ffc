// The launch command line: which parts appear, in which order, with which values.
#include "kiv/updater/command_line.h"

#include <gtest/gtest.h>

#include "kiv/updater/updater_parameters.h"

namespace kiv::updater {
namespace {

// The shipped program's parameters: no host override, no language table, no versions.
UpdaterParameters Shipped() {
  // Fields left unset here, such as the host, the versions and the log level, produce no /host,
  // /version or /log part, as the first case shows. Each case changes its own fresh copy of these
  // values.
  UpdaterParameters p;
  p.partnerId = "partner";
  p.skinPartnerId = "0123456789abcdef01234567";
  p.launchPackageId = "89abcdef0123456789abcdef";
  p.productName = "North";
  p.folderName = "North";
  p.skinPackageId = "fedcba987654321001234567";
  return p;
}

// Across the cases, the parts come in the order /host, /id, /package, /name, /folder, /locale,
// /version, /skin, /log. Each part is a leading space, the key, then the value in double quotes,
// and a part appears only when its condition holds.
TEST(CommandLineTest, PartsInOrderWithTheirConditions) {
  struct Case {
    const char* name;
    // A captureless lambda converts to this plain function pointer, so the whole table can be a
    // const array of aggregates.
    void (*change)(UpdaterParameters&);
    std::string localeName;
    std::string skinRunFile;
    std::string expected;
  };
  const Case kCases[] = {
      {"shipped, no skin run file", [](UpdaterParameters&) {}, "", "",
       " /id \"0123456789abcdef01234567\" /package \"89abcdef0123456789abcdef\" /name \"North\""
       " /folder \"North\""},
      {"shipped with a skin run file", [](UpdaterParameters&) {}, "", "skin/run.dat",
       " /id \"0123456789abcdef01234567\" /package \"89abcdef0123456789abcdef\" /name \"North\""
       " /folder \"North\" /skin \"fedcba987654321001234567/skin/run.dat\""},
      {"everything",
       [](UpdaterParameters& p) {
         // A log level of 0 still writes /log "0", so zero does not count as unset. The rooted
         // skin run file is joined after a single slash, giving "fedcba.../rooted/run.dat".
         p.manifestHost = "127.0.0.1:8470";
         p.packageVersion = "2.5";
         p.logLevel = 0;
       },
       "de", "/rooted/run.dat",
       " /host \"127.0.0.1:8470\" /id \"0123456789abcdef01234567\""
       " /package \"89abcdef0123456789abcdef\" /name \"North\" /folder \"North\" /locale \"de\""
       " /version \"2.5\" /skin \"fedcba987654321001234567/rooted/run.dat\" /log \"0\""},
      {"no skin partner, fallback version, negative log level",
       [](UpdaterParameters& p) {
         // Clearing skinPartnerId removes /id, so /id carries the skin partner and not partnerId.
         // With packageVersion unset, /version takes fallbackVersion, and -2 is written with its
         // sign.
         p.skinPartnerId.clear();
         p.fallbackVersion = "3.0";
         p.logLevel = -2;
       },
       "", "",
       " /package \"89abcdef0123456789abcdef\" /name \"North\" /folder \"North\""
       " /version \"3.0\" /log \"-2\""},
      {"empty version from the command line is passed",
       [](UpdaterParameters& p) {
         // A packageVersion set to the empty string still takes precedence over fallbackVersion
         // and is written as /version "".
         p.packageVersion = "";
         p.fallbackVersion = "3.0";
       },
       "", "",
       " /id \"0123456789abcdef01234567\" /package \"89abcdef0123456789abcdef\""
       " /name \"North\" /folder \"North\" /version \"\""},
      {"values are written unescaped",
       [](UpdaterParameters& p) { p.productName = "Say \"North\""; }, "", "",
       " /id \"0123456789abcdef01234567\" /package \"89abcdef0123456789abcdef\""
       " /name \"Say \"North\"\" /folder \"North\""},
      {"per-locale values for the current locale",
       [](UpdaterParameters& p) {
         // Per-locale values are "locale=value" pairs split on ';'. With locale name "fr",
         // "de=Nord;fr=Le Nord" gives "Le Nord", and skin package "S-fr" prefixes the run file as
         // "S-fr/run".
         p.languages = {{"de", "Deutsch"},
                        {"fr",
                         "Fran\xC3\xA7"
                         "ais"}};
         p.defaultLocale = "de";
         p.productName = "de=Nord;fr=Le Nord";
         p.folderName = "de=NordD;fr=NordF";
         p.launchPackageId = "de=L-de;fr=L-fr";
         p.skinPackageId = "de=S-de;fr=S-fr";
       },
       "fr", "run",
       " /id \"0123456789abcdef01234567\" /package \"L-fr\" /name \"Le Nord\""
       " /folder \"NordF\" /locale \"fr\" /skin \"S-fr/run\""},
  };
  // Every case starts from Shipped, so one case's change cannot leak into the next. SCOPED_TRACE
  // names the failing case.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UpdaterParameters p = Shipped();
    c.change(p);
    EXPECT_EQ(BuildCommandLine(p, c.localeName, c.skinRunFile).ToString(), c.expected);
  }
}

// ToArguments keeps each key and value as a separate element with no added quotes, so embedded
// quotes pass through unchanged. /locale comes from the locale name argument even without a
// language table.
TEST(CommandLineTest, EachKeyAndValueIsItsOwnArgument) {
  UpdaterParameters p = Shipped();
  p.productName = "Say \"North\" now";
  p.logLevel = 3;
  const std::vector<std::string> expected = {
      "/id",      "0123456789abcdef01234567",
      "/package", "89abcdef0123456789abcdef",
      "/name",    "Say \"North\" now",
      "/folder",  "North",
      "/locale",  "en_GB",
      "/log",     "3",
  };
  EXPECT_EQ(BuildCommandLine(p, "en_GB", "").ToArguments(), expected);
}

}  // namespace
}  // namespace kiv::updater
