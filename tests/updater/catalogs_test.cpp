// The catalogs compiled into the program: which locale loads which catalog, and translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kiv/locale/custom_boost_locale.h"
#include "kiv/locale/posix/embedded_message_catalog.h"
#include "kiv/updater/build_profile.h"
#include "kiv/updater/posix/kemba_updater.h"

namespace kiv::updater {
namespace {

using locale::CustomBoostLocale;
using locale::posix::EmbeddedMessageCatalog;

// Path of a catalog inside the embedded tree, for example "de" gives
// "/de/LC_MESSAGES/kemba-updater.mo"; an empty locale name gives a path starting with "//".
std::string CatalogFile(const std::string& localeName) {
  return "/" + localeName + "/LC_MESSAGES/kemba-updater.mo";
}

struct CatalogName {
  const char* locale;
  int id;
};

// Which locale name loads which embedded catalog: the whole table. 204 is British English,
// 205 Latin-American and 206 European Spanish, 222 simplified and 223 traditional Chinese.
const CatalogName kCatalogTable[] = {
    {"cs", 201},    {"de", 202},    {"el", 203},    {"en_GB", 204}, {"en_UK", 204}, {"es", 206},
    {"es_AR", 205}, {"es_BO", 205}, {"es_CL", 205}, {"es_CO", 205}, {"es_CR", 205}, {"es_DO", 205},
    {"es_EC", 205}, {"es_SV", 205}, {"es_GT", 205}, {"es_HN", 205}, {"es_MX", 205}, {"es_NI", 205},
    {"es_PA", 205}, {"es_PY", 205}, {"es_PE", 205}, {"es_PR", 205}, {"es_UY", 205}, {"es_VE", 205},
    {"es_ES", 206}, {"fi", 207},    {"fr", 208},    {"hu", 209},    {"it", 210},    {"ja", 211},
    {"ko", 212},    {"nb", 214},    {"nl", 213},    {"nn", 214},    {"no", 214},    {"pl", 215},
    {"pt", 216},    {"ro", 217},    {"ru", 218},    {"sv", 219},    {"th", 220},    {"tr", 221},
    {"zh", 222},    {"zh_CN", 222}, {"zh_SG", 222}, {"zh_TW", 223}, {"zh_HK", 223}, {"zh_MO", 223},
};
// The one catalog whose texts may equal the English message ids, exempted from the untranslated
// checks below.
constexpr int kBritishEnglish = 204;

TEST(KembaUpdaterTest, RegistersEveryLocaleName) {
  // Each catalog answers its own id as its bytes.
  EmbeddedMessageCatalog catalog("kemba-updater", [](int id) -> std::string_view {
    // The static map keeps each returned text alive after the lambda returns, since a string_view
    // into a local string would dangle; map nodes never move, so the view into the element stays
    // valid.
    static std::map<int, std::string> ids;
    auto& text = ids[id];
    text = std::to_string(id);
    return text;
  });
  const kemba::posix::KembaUpdater updater("support.example");
  updater.RegisterCatalogs(catalog);
  for (const CatalogName& c : kCatalogTable) {
    SCOPED_TRACE(c.locale);
    // With the stub above, a loaded catalog's bytes are its id in decimal, so the text shows which
    // catalog the name maps to.
    const std::vector<char> bytes = catalog.LoadFile(CatalogFile(c.locale), "UTF-8");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::to_string(c.id));
  }
  // No plain English, and names are exact.
  for (const char* locale : {"en", "en_US", "DE", "de_DE", "zh_tw", "es_419", ""}) {
    SCOPED_TRACE(locale);
    // LoadFile matches names exactly: no case folding, no fallback from region to language, no
    // "en" or "es_419" entry, and an empty name gives no catalog.
    EXPECT_TRUE(catalog.LoadFile(CatalogFile(locale), "UTF-8").empty());
  }
}

TEST(KembaUpdaterMessagesTest, ErrorTextsNameTheSupportHost) {
  const kemba::posix::KembaUpdater updater("help.example");
  const UpdaterMessages& messages = updater.GetMessages();
  const std::string kUnexpected =
      "An unexpected error occurred. For more information please visit help.example";
  const std::string kStorage =
      "Trouble writing to storage. Make sure the user account has sufficient permissions and "
      "please try again.";
  const std::pair<int, std::string> kTexts[] = {
      {0, kUnexpected},
      {1, kUnexpected},
      {2,
       "Internet connection not established. Check the Internet connection and please try "
       "again."},
      {3, "Out of memory. Free up some memory and try again."},
      {4, "Not enough storage. Free some space and please try again."},
      {5, kStorage},
      {6, kUnexpected},
      {7, kStorage},
      {8, kUnexpected},
      {9, kUnexpected},
      {10,
       "This download is not available in your location. Please visit help.example for more "
       "information."},
      {11, kUnexpected},
      {255, kUnexpected},
  };
  for (const auto& [error, text] : kTexts) {
    SCOPED_TRACE(error);
    // Codes outside the named ones, here 11 and 255, are cast in as well and must fall back to the
    // unexpected-error text.
    EXPECT_EQ(messages.GetErrorText(static_cast<TransferError>(error)), text);
  }
  EXPECT_EQ(messages.GetCatalogDomain(), "kemba-updater");
  // The {1} placeholder stays in the English id and is filled later by the locale's Format.
  EXPECT_EQ(messages.GetTitle(), "Corvan Update ({1})");
  EXPECT_EQ(messages.GetErrorTitle(), "Corvan Update ({1}) Error");
  EXPECT_EQ(messages.GetLaunchingText(), "Launching Corvan Update ({1})");
  EXPECT_EQ(messages.GetLaunchFailedText(),
            "Corvan Update ({1}) could not be launched. Please visit help.example for further "
            "assistance.");
}

// Records which catalog files the locale asks for and which of them exist.
class RecordingCatalog : public locale::MessageCatalog {
 public:
  explicit RecordingCatalog(const EmbeddedMessageCatalog* inner) : inner_(inner) {}
  std::string GetPath() const override { return inner_->GetPath(); }
  std::string GetDomain() const override { return inner_->GetDomain(); }
  std::vector<char> LoadFile(const std::string& fileName,
                             const std::string& encoding) const override {
    // The inner catalog does the loading; only the outcome of each request is recorded, in call
    // order.
    std::vector<char> bytes = inner_->LoadFile(fileName, encoding);
    requested.push_back(fileName + (bytes.empty() ? " missing" : " loaded"));
    return bytes;
  }
  // Mutable because LoadFile is a const override and still has to record.
  mutable std::vector<std::string> requested;

 private:
  const EmbeddedMessageCatalog* inner_;
};

class CatalogTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const BuildProfile& profile = ProgramBuildProfile();
    // SetUp runs after all members are built, so catalog_ exists when the updater fills it.
    updater_.RegisterCatalogs(catalog_);
    supportHost_ = profile.Value("supportHost");
  }

  const kemba::posix::KembaUpdater updater_{ProgramBuildProfile().Value("supportHost")};
  // The catalog bytes for an id come from the program's build profile, so these tests read the
  // same catalogs the program ships.
  EmbeddedMessageCatalog catalog_{"kemba-updater",
                                  [](int id) { return ProgramBuildProfile().Catalog(id); }};
  std::string supportHost_;
};

TEST_F(CatalogTranslationTest, ChoosesCatalogByLocaleName) {
  struct Case {
    const char* locale;
    std::vector<std::string> requested;
  };
  // Expected lookups: the full name first, then its language part; a ".UTF-8" suffix is dropped
  // before lookup, and once a file loads no further file is asked for.
  const Case kCases[] = {
      {"de", {CatalogFile("de") + " loaded"}},
      {"de_AT", {CatalogFile("de_AT") + " missing", CatalogFile("de") + " loaded"}},
      {"en_GB", {CatalogFile("en_GB") + " loaded"}},
      {"en_US", {CatalogFile("en_US") + " missing", CatalogFile("en") + " missing"}},
      {"es_MX.UTF-8", {CatalogFile("es_MX") + " loaded"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.locale);
    RecordingCatalog recording(&catalog_);
    // Constructing the locale performs the lookup, so the recording holds exactly this locale's
    // requests.
    CustomBoostLocale locale(&recording, c.locale);
    EXPECT_EQ(recording.requested, c.requested);
  }
}

TEST_F(CatalogTranslationTest, TranslatesThroughTheEmbeddedCatalog) {
  const UpdaterMessages& messages = updater_.GetMessages();
  // The English text itself serves as the message id that catalogs translate.
  const std::string text = messages.GetErrorText(TransferError::OutOfMemory);

  CustomBoostLocale locale(&catalog_, "de");
  const std::string german = locale.Translate(text);
  EXPECT_EQ(german,
            "Nicht genügend Arbeitsspeicher. Geben Sie Arbeitsspeicher frei und versuchen Sie es "
            "erneut.");
  EXPECT_EQ(locale.FormatTimeRemaining(9000), "Noch 2 Stunden und 31 Minuten");

  // "de_AT" falls back to the "de" catalog; "en_US" and "xx" find none, so Translate returns the
  // id unchanged.
  locale.SetLocale("de_AT");
  EXPECT_EQ(locale.Translate(text), german);
  locale.SetLocale("en_US");
  EXPECT_EQ(locale.Translate(text), text);
  locale.SetLocale("xx");
  EXPECT_EQ(locale.Translate(text), text);

  // The support host is filled into the catalogs at build time, so texts naming it translate.
  locale.SetLocale("fr");
  const std::string launchFailed = locale.Translate(messages.GetLaunchFailedText());
  EXPECT_NE(launchFailed, messages.GetLaunchFailedText());
  // The French text must differ from the English one and still contain the support host from the
  // build profile.
  EXPECT_NE(launchFailed.find(supportHost_), std::string::npos);

  // Format translates the argument too; FormatRaw inserts it unchanged.
  const std::string calculating = "Calculating time remaining";
  // Format translates its argument before inserting it, so the title holds the French form of
  // "Calculating time remaining"; FormatRaw leaves the argument in English.
  const std::string title = locale.Format(messages.GetTitle(), calculating);
  EXPECT_NE(title.find(locale.Translate(calculating)), std::string::npos);
  EXPECT_NE(locale.Translate(calculating), calculating);
  EXPECT_NE(locale.FormatRaw(messages.GetTitle(), calculating).find(calculating),
            std::string::npos);
}

// Every message identifier of the program: the application's texts, and the locale's own.
std::vector<std::string> MessageIds(const UpdaterMessages& messages) {
  // The titles, the launch texts and the time-remaining templates the locale uses when formatting
  // durations.
  std::vector<std::string> ids = {
      messages.GetTitle(),
      messages.GetErrorTitle(),
      messages.GetLaunchingText(),
      messages.GetLaunchFailedText(),
      "Calculating time remaining",
      "{1} hours, {2} minutes remaining",
      "{1} hours, 1 minute remaining",
      "{1} hours remaining",
      "1 hour, {1} minutes remaining",
      "1 hour, 1 minute remaining",
      "1 hour remaining",
      "{1} minutes remaining",
      "1 minute remaining",
      "{1} seconds remaining",
      "1 second remaining",
  };
  // Codes 0 to 10 share texts, so each text is added once; the distinct-count check later relies
  // on the ids being unique.
  for (int error = 0; error <= 10; ++error) {
    const std::string text = messages.GetErrorText(static_cast<TransferError>(error));
    if (std::find(ids.begin(), ids.end(), text) == ids.end()) ids.push_back(text);
  }
  return ids;
}

// What a translation must carry over unchanged: each "{n}" and each mention of the host.
std::multiset<std::string> Placeholders(const std::string& text, const std::string& host) {
  // A multiset, so counts matter: "{1} hours, {2} minutes remaining" gives {1} and {2}, and a text
  // naming the host twice gives it twice.
  std::multiset<std::string> found;
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    found.insert(text.substr(open, text.find('}', open) - open + 1));
  }
  for (size_t at = text.find(host); at != std::string::npos; at = text.find(host, at + 1)) {
    found.insert(host);
  }
  return found;
}

TEST_F(CatalogTranslationTest, EveryCatalogTranslatesEveryMessage) {
  const UpdaterMessages& messages = updater_.GetMessages();
  const std::vector<std::string> ids = MessageIds(messages);
  // The bare title is the product's name, which many languages keep as it is.
  const std::string keptAsItIs = messages.GetTitle();
  // "xx" has no catalog, so this locale gives the English formatting used as the baseline.
  CustomBoostLocale english(&catalog_, "xx");
  // Durations around the edges: negative, zero, one second, 60 and 61 seconds, 3540 (59 minutes),
  // one hour, 3720, and just under and at two hours.
  const int32_t kDurations[] = {-1, 0, 1, 61, 60, 3600, 3540, 3660 + 60, 7200, 7199, 9000};
  std::set<int> catalogs;
  for (const CatalogName& entry : kCatalogTable) {
    // Only the first table name of each id is checked, so 206 is reached through "es" and 205
    // through "es_AR".
    if (!catalogs.insert(entry.id).second) continue;  // one locale name per catalog
    SCOPED_TRACE(entry.locale);
    RecordingCatalog recording(&catalog_);
    CustomBoostLocale locale(&recording, entry.locale);
    ASSERT_FALSE(recording.requested.empty());
    // The chosen name must load its own catalog directly rather than through a fallback.
    EXPECT_EQ(recording.requested.back(), CatalogFile(entry.locale) + " loaded");
    std::set<std::string> distinct;
    for (const std::string& id : ids) {
      SCOPED_TRACE(id);
      const std::string translated = locale.Translate(id);
      EXPECT_FALSE(translated.empty());
      if (entry.id != kBritishEnglish && id != keptAsItIs) {
        EXPECT_NE(translated, id) << "untranslated";
      }
      // A translation must keep every placeholder and every mention of the host, with the same
      // counts.
      EXPECT_EQ(Placeholders(translated, supportHost_), Placeholders(id, supportHost_))
          << translated;
      distinct.insert(translated);
    }
    // Different messages stay different in every language (no copy-paste slips).
    EXPECT_EQ(distinct.size(), ids.size());
    for (int32_t seconds : kDurations) {
      const std::string text = locale.FormatTimeRemaining(seconds);
      // A leftover brace would mean a placeholder was not filled.
      EXPECT_EQ(text.find('{'), std::string::npos) << text;
      if (entry.id != kBritishEnglish) {
        EXPECT_NE(text, english.FormatTimeRemaining(seconds));
      }
    }
  }
  // The table holds 23 distinct ids, 201 through 223, and each must have been reached once.
  EXPECT_EQ(catalogs.size(), 23u) << "every embedded catalog was checked";
}

}  // namespace
}  // namespace kiv::updater
