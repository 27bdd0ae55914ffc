// kiv resume with the options its transfer was started with: the stored keys are used and cannot
// be changed, dropped or added to; the endpoints come back unless given again.
#include "start_options.h"

#include <gtest/gtest.h>

#include "file/scratch_folder.h"
#include "kiv/settings/engine_settings.h"
#include "kiv/trust/ed25519_key.h"

namespace kiv::cli {
namespace {

// The transfer id passed to every call below; each expected refusal that names a transfer quotes
// it.
const char* const kId = "0123456789abcdef0123456789abcdef";

// Three publisher keys, each the line of its .pub file.
const std::string& KeyLine(int which) {
  // Static, so the three keys are generated once and every call with the same index returns the
  // same line; otherwise KeyId(0) in an expected message would name a different key from the one
  // stored as a. Only indexes 0, 1 and 2 exist.
  static const std::string lines[] = {trust::SecretKey::Generate().Public().ToLine(),
                                      trust::SecretKey::Generate().Public().ToLine(),
                                      trust::SecretKey::Generate().Public().ToLine()};
  return lines[which];
}

// Loads the line back to get the key id the refusal messages name.
std::string KeyId(int which) { return trust::PublicKey::FromText(KeyLine(which)).KeyId(); }

TEST(StartOptionsTest, TheStoredKeysAreUsedAndCannotBeChanged) {
  const std::string a = KeyLine(0), b = KeyLine(1), c = KeyLine(2);
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::string> given;
    std::string refusal;  // empty: accepted, with the stored keys
  };
  // Each refusal is a fragment looked for in the message, not the whole message. The unloadable
  // key stored with a trailing newline is expected to be quoted without it.
  const Case kCases[] = {
      {"none given: the stored ones", {a, b}, {}, ""},
      {"the same, in another order", {a, b}, {b, a}, ""},
      {"started without, resumed without", {}, {}, ""},
      {"another key",
       {a},
       {c},
       "kiv resume: transfer " + std::string(kId) + " was started with trusted key " + KeyId(0) +
           "; --trusted-key " + KeyId(2) + " would change that"},
      {"one of two dropped", {a, b}, {a}, "would change that"},
      {"one added", {a}, {a, c}, "would change that"},
      {"added to a transfer started without",
       {},
       {a},
       "was started without --trusted-key and resumes so"},
      {"a stored key that does not load",
       {"kiv-ed25519 garbage\n"},
       {},
       "kiv resume: trusted key 1 of transfer " + std::string(kId) +
           " (\"kiv-ed25519 garbage\") cannot be loaded: "},
      {"the second does not load, though the first is given",
       {a, "nonsense"},
       {a},
       "trusted key 2 of transfer"},
  };
  // Each case gets a fresh stored record and fresh engine options, so no case sees keys left by
  // another.
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    TransferStartOptions stored;
    stored.trustedKeys = k.stored;
    EngineOptions engine;
    engine.trustedKeys = k.given;
    // Marks the keys as given on the command line, as the parser would; with none given the origin
    // stays unset.
    if (!k.given.empty()) engine.origins["trusted-key"] = {Origin::CommandLine, ""};
    try {
      ApplyStartOptions(kId, stored, engine);
      // Reaching this line means the call accepted, so the case must expect no refusal.
      EXPECT_EQ(k.refusal, "") << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(k.refusal, "") << e.what();
      // Checks that the expected fragment appears somewhere in the message.
      EXPECT_NE(std::string(e.what()).find(k.refusal), std::string::npos) << e.what();
      // A refused case has no settings to check.
      continue;
    }
    EngineSettings settings;
    engine.ApplyTo(settings);
    // The settings hold the stored keys in their stored order: a resume given {b, a} for a
    // transfer stored with {a, b} still ends with {a, b}.
    EXPECT_EQ(settings.trustedKeys, k.stored);
  }
}

TEST(StartOptionsTest, TheEndpointsComeBackUnlessGivenAgain) {
  file::testing::ScratchFolder scratch;
  // The CA file must exist; the end of this test shows that a stored one that is missing is
  // refused.
  const std::string ca = scratch.WriteFile("ca.pem", "pem").string();
  TransferStartOptions stored;
  // Each stored endpoint differs from the others, so each check shows which value reached the
  // settings.
  stored.manifestHost = "127.0.0.1:1";
  stored.caFile = ca;
  stored.geolocationUrl = "http://127.0.0.1:2/geo";
  stored.analyticsTransfersUrl = "http://127.0.0.1:3/t";
  stored.analyticsEventsUrl = "http://127.0.0.1:3/e";
  // A copy with both analytics endpoints cleared stands for a transfer started without analytics.
  TransferStartOptions withoutAnalytics = stored;
  withoutAnalytics.analyticsTransfersUrl.clear();
  withoutAnalytics.analyticsEventsUrl.clear();
  TransferStartOptions synced = stored;
  synced.syncFiles = true;
  struct Case {
    const char* name;
    TransferStartOptions stored;
    // given changes the options before the call, as a command line would; check sees the options
    // and the settings applied from them.
    std::function<void(EngineOptions&)> given;
    std::function<void(const EngineOptions&, const EngineSettings&)> check;
  };
  const Case kCases[] = {
      {"nothing given", stored, [](EngineOptions&) {},
       [&](const EngineOptions& o, const EngineSettings& s) {
         EXPECT_EQ(s.manifestHost, stored.manifestHost);
         EXPECT_EQ(s.caFile, ca);
         EXPECT_EQ(s.geolocationUrl, stored.geolocationUrl);
         EXPECT_EQ(s.analyticsTransfersUrl, stored.analyticsTransfersUrl);
         EXPECT_EQ(s.analyticsEventsUrl, stored.analyticsEventsUrl);
         // The stored transfer had analytics, so the resume keeps them on.
         EXPECT_FALSE(o.noAnalytics);
         EXPECT_FALSE(s.syncFiles);
       }},
      {"a host and a CA file given", stored,
       [](EngineOptions& o) {
         o.manifestHost = "127.0.0.1:9";
         o.caFile = "/given.pem";
         // The chained assignment marks both the host and the CA file as given on the command
         // line.
         o.origins["manifest-host"] = o.origins["ca-file"] = {Origin::CommandLine, ""};
       },
       [&](const EngineOptions&, const EngineSettings& s) {
         EXPECT_EQ(s.manifestHost, "127.0.0.1:9");
         EXPECT_EQ(s.caFile, "/given.pem");
         // The geolocation endpoint was not given again, so the stored one comes back.
         EXPECT_EQ(s.geolocationUrl, stored.geolocationUrl);
       }},
      {"started without analytics", withoutAnalytics, [](EngineOptions&) {},
       [](const EngineOptions& o, const EngineSettings&) { EXPECT_TRUE(o.noAnalytics); }},
      {"started without analytics, an endpoint given", withoutAnalytics,
       [](EngineOptions& o) {
         o.analyticsEventsUrl = "http://127.0.0.1:4/e";
         o.origins["analytics-events-url"] = {Origin::CommandLine, ""};
       },
       [](const EngineOptions& o, const EngineSettings& s) {
         // Giving one analytics endpoint to a transfer started without analytics turns analytics
         // back on.
         EXPECT_FALSE(o.noAnalytics);
         EXPECT_EQ(s.analyticsEventsUrl, "http://127.0.0.1:4/e");
       }},
      {"started with --sync", synced, [](EngineOptions&) {},
       [](const EngineOptions&, const EngineSettings& s) { EXPECT_TRUE(s.syncFiles); }},
      {"--sync given", stored, [](EngineOptions& o) { o.sync = true; },
       [](const EngineOptions&, const EngineSettings& s) { EXPECT_TRUE(s.syncFiles); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineOptions engine;
    c.given(engine);
    // The order matters: options are given first, the stored ones are applied next, and the
    // settings are filled last.
    ApplyStartOptions(kId, c.stored, engine);
    EngineSettings settings;
    engine.ApplyTo(settings);
    c.check(engine, settings);
  }

  // A CA file that is gone is named, unless the resume gives another.
  TransferStartOptions gone = stored;
  // A path inside the scratch folder that is never written.
  gone.caFile = (scratch.Path() / "gone.pem").string();
  EngineOptions engine;
  try {
    ApplyStartOptions(kId, gone, engine);
    // Reached only when the missing CA file did not throw.
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& e) {
    EXPECT_NE(
        std::string(e.what()).find("the CA file transfer " + std::string(kId) +
                                   " was started with, \"" + gone.caFile + "\", cannot be read"),
        std::string::npos)
        << e.what();
  }
  engine.caFile = ca;
  engine.origins["ca-file"] = {Origin::CommandLine, ""};
  // A CA file given on the command line replaces the missing stored one, so the same record is now
  // accepted.
  EXPECT_NO_THROW(ApplyStartOptions(kId, gone, engine));
}

}  // namespace
}  // namespace kiv::cli
