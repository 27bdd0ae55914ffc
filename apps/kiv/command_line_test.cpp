// The kiv command line: what each command accepts, and the one-line errors for what it does not.
#include "command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "file/scratch_folder.h"
#include "kiv/settings/engine_settings.h"
#include "kiv/trust/ed25519_key.h"
#include "start_options.h"

namespace kiv::cli {
namespace {

using Args = std::vector<std::string>;

// Every test gets its own scratch_ folder, and the helpers below build argument lists that pass
// every check, so each case adds or swaps only the option it is about. All paths the helpers name
// lie inside scratch_, so the tests never touch anything outside it.
class KivCommandLineTest : public ::testing::Test {
 protected:
  // Sets up the scratch files. src is an existing folder that serves as SRC_DIR and as a root.
  // file is a regular file for the "is not a folder" refusals. old.pub holds a line that is not a
  // usable public key. garbage.key is made owner-only, so the parse gets past the check that
  // others may read it and refuses it for its content ("not a PEM secret key").
  void SetUp() override {
    std::filesystem::create_directories(scratch_ / "src");
    scratch_.WriteFile("file", "x");
    scratch_.WriteFile("old.pub", "kiv-ed25519 x\n");
    std::filesystem::permissions(
        scratch_.WriteFile("garbage.key", "not a key\n"),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // An existing folder; publish, publish-nodes, sign and verify all accept it wherever a folder is
  // required.
  std::string Src() const { return (scratch_ / "src").string(); }
  // A regular file. It is given where a folder or key is expected to provoke refusals, and it
  // stands as a readable CA file.
  std::string AFile() const { return (scratch_ / "file").string(); }
  // A usable secret key, and one that others may read.
  std::string Key() const {
    // The pair is written only on the first call, so repeated calls within one test reuse the same
    // key file instead of writing a second pair over it.
    const std::filesystem::path base = scratch_ / "usable";
    if (!std::filesystem::exists(trust::SecretKeyPath(base))) trust::WriteKeyPair(base);
    return trust::SecretKeyPath(base).string();
  }
  // Same as Key() but under scratch/open, so a test can hold a usable key and an open one at once.
  std::string OpenKey() const {
    const std::filesystem::path base = scratch_ / "open";
    if (!std::filesystem::exists(trust::SecretKeyPath(base))) {
      trust::WriteKeyPair(base);
      // perm_options::add keeps the owner bits and adds group and other read. A secret key written
      // owner-only thus ends at mode 0644, the mode the refusal message quotes.
      std::filesystem::permissions(
          trust::SecretKeyPath(base),
          std::filesystem::perms::group_read | std::filesystem::perms::others_read,
          std::filesystem::perm_options::add);
    }
    return trust::SecretKeyPath(base).string();
  }
  // A publish line with SRC_DIR and every required option. scratch/root is never created: parsing
  // accepts a root that does not exist yet, and UsageErrors checks at its end that no refused line
  // made it.
  Args Publish(Args more) const {
    Args args = {"publish",   Src(), "--root",    (scratch_ / "root").string(),
                 "--partner", "p",   "--package", "pkg",
                 "--version", "1.0"};
    // Extra options come after the required ones, so Publish({"--version", "a/b"}) gives --version
    // twice, and the refusal shows that the later value is the one checked.
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // 32 lowercase hexadecimal digits, the only form resume and cancel accept as a transfer ID;
  // "ABCDEF" and 32 capital A's are refused below.
  static std::string id() { return "0123456789abcdef0123456789abcdef"; }
  // A get with PARTNER p and PACKAGE pkg given as positionals. The destination scratch/dest does
  // not exist, and parsing must leave it that way.
  Args Get(Args more) const {
    Args args = {"get", "p", "pkg", "--dest", (scratch_ / "dest").string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Used as --root in the "lies inside the root" cases, because Key() writes its pair inside it.
  file::testing::ScratchFolder scratch_;
};

// Publish with every option at once, then with only the required ones to see the defaults.
TEST_F(KivCommandLineTest, PublishWithEveryOption) {
  const CommandLine line = ParseCommandLine(Publish(
      {"--name", "Demo package", "--run", "bin/start.sh", "--chunk-size", "64K", "--policy",
       "Whitelist", "--countries", "SE,NO", "--inactive", "--no-current", "--replace", "--link"}));
  EXPECT_EQ(line.command, Command::Publish);
  EXPECT_FALSE(line.help);
  EXPECT_EQ(line.publish.sourceFolder, Src());
  EXPECT_EQ(line.publish.partnerId, "p");
  EXPECT_EQ(line.publish.packageId, "pkg");
  EXPECT_EQ(line.publish.versionId, "1.0");
  EXPECT_EQ(line.publish.name, "Demo package");
  EXPECT_EQ(line.publish.run, "bin/start.sh");
  // "64K" is 64 × 1024 = 65536, so the suffixes count in powers of 1024. Below, "1M" gives 1 << 20
  // = 1048576, which is also the default chunk size.
  EXPECT_EQ(line.publish.chunkSize, 65536u);
  EXPECT_EQ(line.publish.policy, GeofencePolicy::Whitelist);
  // --countries is split at its commas, and the codes keep the order they were given in.
  EXPECT_EQ(line.publish.countryCodes, (std::vector<std::string>{"SE", "NO"}));
  // --inactive clears active, and --no-current clears writeCurrent; both default to true.
  EXPECT_FALSE(line.publish.active);
  EXPECT_FALSE(line.publish.writeCurrent);
  EXPECT_TRUE(line.publish.replace);
  EXPECT_EQ(line.publish.placement, publish::FilePlacement::Link);

  const CommandLine defaults = ParseCommandLine(Publish({}));
  // Copies unless --link: a later edit of a source file must not change what is served.
  EXPECT_EQ(defaults.publish.placement, publish::FilePlacement::Copy);
  EXPECT_EQ(defaults.publish.chunkSize, 1u << 20);
  EXPECT_TRUE(defaults.publish.active);
  EXPECT_TRUE(defaults.publish.writeCurrent);
  EXPECT_EQ(defaults.publish.policy, GeofencePolicy::Unset);
  // "--option=value" is the same as "--option value".
  EXPECT_EQ(ParseCommandLine(Publish({"--chunk-size=1M"})).publish.chunkSize, 1u << 20);
}

// The signing options produce a loaded key plus an expiry in seconds since the epoch, taken either
// from --expires or as now plus --valid-for days.
TEST_F(KivCommandLineTest, SigningCommandsLoadTheKeyAndWorkOutTheExpiry) {
  const std::string base = (scratch_ / "pub").string();
  // Parsing keygen only checks and records --out; nothing is written until the test calls
  // WriteKeyPair itself on the next lines.
  const CommandLine keygen = ParseCommandLine({"keygen", "--out", base});
  EXPECT_EQ(keygen.command, Command::Keygen);
  EXPECT_EQ(keygen.keygenOut, base);
  const trust::PublicKey key = trust::WriteKeyPair(base);
  // The secret half of the pair written to base sits at base + ".key", the file --sign takes.
  const std::string keyFile = base + ".key";

  // 2001-02-03T04:05:06Z is 978307200 (2001-01-01) + 33 days × 86400 + 4×3600 + 5×60 + 6 =
  // 981173106. That time lies in the past, so --allow-past-expiry is what lets it through; without
  // it UsageErrors expects "is not in the future".
  const CommandLine published = ParseCommandLine(
      Publish({"--sign", keyFile, "--expires", "2001-02-03T04:05:06Z", "--allow-past-expiry",
               "--sequence", "9", "--force-sequence"}));
  ASSERT_TRUE(published.publish.signing);
  EXPECT_EQ(published.publish.signing->key->Public().Bytes(), key.Bytes());
  EXPECT_EQ(published.publish.signing->expires, 981173106);
  EXPECT_TRUE(published.publish.signing->allowPastExpiry);
  EXPECT_EQ(published.publish.signing->sequence, std::optional<uint64_t>(9));
  EXPECT_TRUE(published.publish.signing->forceSequence);
  EXPECT_EQ(published.publish.signing->keyFile, keyFile);
  // Without --sign, publish.signing stays empty and no other signing value is set.
  EXPECT_FALSE(ParseCommandLine(Publish({})).publish.signing);

  // The expiry is worked out from the clock during the parse. So --valid-for 2 must land between
  // the time before the call plus 172800 seconds and the time after it plus the same.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const CommandLine nodes =
      ParseCommandLine({"publish-nodes", "--root", Src(), "--partner", "p", "--node", "n1,h",
                        "--sign", keyFile, "--valid-for", "2"});
  ASSERT_TRUE(nodes.signing);
  EXPECT_GE(nodes.signing->expires, before + 2 * 86400);
  EXPECT_LE(nodes.signing->expires, static_cast<int64_t>(std::time(nullptr)) + 2 * 86400);
  // No --sequence leaves the sequence empty rather than zero; zero itself is refused ("--sequence
  // must be a whole number").
  EXPECT_FALSE(nodes.signing->sequence);

  // sign: the node list, the current version, or one version; 30 days by default.
  struct Target {
    Args more;
    std::string package;
    std::string version;
  };
  // Empty strings stand for "not named": no package, then package alone, then package and version.
  const Target targets[] = {{{}, "", ""},
                            {{"--package", "pkg"}, "pkg", ""},
                            {{"--package", "pkg", "--version", "1.0"}, "pkg", "1.0"}};
  // The same sign line is parsed once per target; only partner, package and version may differ
  // between them.
  for (const auto& t : targets) {
    Args args = {"sign", "--root", Src(), "--partner", "p", "--sign", keyFile};
    args.insert(args.end(), t.more.begin(), t.more.end());
    const CommandLine sign = ParseCommandLine(args);
    EXPECT_EQ(sign.command, Command::Sign);
    EXPECT_EQ(sign.sign.partnerId, "p");
    EXPECT_EQ(sign.sign.packageId, t.package);
    EXPECT_EQ(sign.sign.versionId, t.version);
    ASSERT_TRUE(sign.signing);
    // No --valid-for on sign means 30 × 86400 = 2592000 seconds from the time of the parse.
    EXPECT_GE(sign.signing->expires, before + 30 * 86400);
  }

  // sign --renew-before: every partner unless one is named; promote: one version.
  const CommandLine renew =
      ParseCommandLine({"sign", "--root", Src(), "--renew-before", "12h", "--sign", keyFile});
  // The h and d suffixes count hours and days: "12h" is 43200 seconds and "7d" is 604800. A bare
  // "7", "0d" or "7w" is refused, and "40d" too, since it reaches past the 30-day default expiry.
  EXPECT_EQ(renew.sign.renewBeforeSeconds, std::optional<int64_t>(12 * 3600));
  EXPECT_EQ(renew.sign.partnerId, "");
  EXPECT_EQ(ParseCommandLine({"sign", "--root", Src(), "--renew-before", "7d", "--sign", keyFile})
                .sign.renewBeforeSeconds,
            std::optional<int64_t>(7 * 86400));
  // --valid-for 3 gives at least 3 × 86400 = 259200 seconds past the time taken before the parse.
  const CommandLine promote =
      ParseCommandLine({"promote", "--root", Src(), "--partner", "p", "--package", "pkg",
                        "--version", "1.0", "--sign", keyFile, "--valid-for", "3"});
  EXPECT_EQ(promote.command, Command::Promote);
  EXPECT_EQ(promote.sign.versionId, "1.0");
  ASSERT_TRUE(promote.signing);
  EXPECT_GE(promote.signing->expires, before + 3 * 86400);
}

// Every engine command takes an https manifest host and a CA file; the setting keeps the scheme
// (the manifest URLs take it from there) and the CA file's absolute path (libcurl opens it on
// each connection, whatever the current folder is then).
TEST_F(KivCommandLineTest, HttpsManifestHostAndCaFileOnEveryEngineCommand) {
  // ca is absolute. relative names the same file from the current folder, so the test can show the
  // setting turns it back into the absolute path.
  const std::string ca = AFile();
  const std::filesystem::path relative =
      std::filesystem::relative(ca, std::filesystem::current_path());
  // One line per engine command: get, verify and resume. Each passes every check with no further
  // options.
  const Args commands[] = {Get({}), {"verify", "p", "x", "--dest", Src()}, {"resume", id()}};
  // args is taken by value, so each pass appends its options to its own copy of the command.
  for (Args args : commands) {
    SCOPED_TRACE(args[0]);
    EngineSettings plain(4);
    ParseCommandLine(args).engine.ApplyTo(plain);
    // Without --ca-file the setting stays empty.
    EXPECT_EQ(plain.caFile, "");

    args.insert(args.end(), {"--manifest-host", "https://127.0.0.1:4443", "--ca-file",
                             relative.string()});
    EngineSettings settings(4);
    ParseCommandLine(args).engine.ApplyTo(settings);
    EXPECT_EQ(settings.manifestHost, "https://127.0.0.1:4443");
    // Given relative, the CA file is stored as the absolute path from before the parse.
    EXPECT_EQ(settings.caFile, ca);
  }
  // A plain http host is kept with its scheme as well.
  EngineSettings http(4);
  ParseCommandLine(Get({"--manifest-host", "http://h:81"})).engine.ApplyTo(http);
  EXPECT_EQ(http.manifestHost, "http://h:81");
}

// Every engine command takes trusted keys; with them the settings name the keys and the folder
// of accepted sequences; without them both stay empty and nothing is checked.
TEST_F(KivCommandLineTest, TrustedKeysOnEveryEngineCommand) {
  const trust::PublicKey a = trust::WriteKeyPair(scratch_ / "a");
  const trust::PublicKey b = trust::WriteKeyPair(scratch_ / "b", "second key");
  const std::string aFile = trust::PublicKeyPath(scratch_ / "a").string();
  const std::string bFile = trust::PublicKeyPath(scratch_ / "b").string();
  const Args keys = {"--trusted-key", aFile, "--trusted-key", bFile};
  const Args commands[] = {Get({}), {"verify", "p", "x", "--dest", Src()}, {"resume", id()}};
  // An absolute XDG_STATE_HOME gives the folder of accepted sequences as that folder plus "/kiv".
  // This changes the environment of the whole test process.
  ASSERT_EQ(setenv("XDG_STATE_HOME", "/state-home", 1), 0);
  for (Args args : commands) {
    SCOPED_TRACE(args[0]);
    EngineSettings plain(4);
    ParseCommandLine(args).engine.ApplyTo(plain);
    EXPECT_TRUE(plain.trustedKeys.empty());
    EXPECT_TRUE(plain.sequenceStateFolder.empty());

    args.insert(args.end(), keys.begin(), keys.end());
    EngineSettings settings(4);
    ParseCommandLine(args).engine.ApplyTo(settings);
    // Keys are stored as text lines in the order of their --trusted-key options; FromText reads
    // each back so its bytes can be compared with what WriteKeyPair returned.
    ASSERT_EQ(settings.trustedKeys.size(), 2u);
    EXPECT_EQ(trust::PublicKey::FromText(settings.trustedKeys[0]).Bytes(), a.Bytes());
    EXPECT_EQ(trust::PublicKey::FromText(settings.trustedKeys[1]).Bytes(), b.Bytes());
    EXPECT_EQ(settings.sequenceStateFolder, "/state-home/kiv");
  }
  // A relative XDG_STATE_HOME is not used; the home folder's is.
  ASSERT_EQ(setenv("XDG_STATE_HOME", "relative", 1), 0);
  ASSERT_EQ(setenv("HOME", "/home/someone", 1), 0);
  // HOME plus "/.local/state/kiv" is used whenever XDG_STATE_HOME is relative or unset, as the
  // next lines check.
  EXPECT_EQ(DefaultStateFolder(), "/home/someone/.local/state/kiv");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DefaultStateFolder(), "/home/someone/.local/state/kiv");
}

// A --node value is comma-separated. n1 gives only the ID and host; n2 adds a path and a weight,
// which are checked here.
TEST_F(KivCommandLineTest, PublishNodes) {
  const CommandLine line =
      ParseCommandLine({"publish-nodes", "--root", Src(), "--partner", "p", "--node",
                        "n1,127.0.0.1:18081", "--node", "n2,127.0.0.1:18082,/cdn/,5"});
  EXPECT_EQ(line.command, Command::PublishNodes);
  ASSERT_EQ(line.nodes.size(), 2u);
  EXPECT_EQ(line.nodes[1].nodeId, "n2");
  EXPECT_EQ(line.nodes[1].path, "/cdn/");
  EXPECT_EQ(line.nodes[1].weight, 5u);
}

// Every engine option parsed on get, and then what ApplyTo copies into EngineSettings.
TEST_F(KivCommandLineTest, EngineCommandsAndTheirOptions) {
  const CommandLine get = ParseCommandLine(Get(
      {"--manifest-host", "127.0.0.1:18080", "--geolocation-url",
       "http://127.0.0.1:18084/geo-location", "--analytics-transfers-url", "http://127.0.0.1:18085",
       "--analytics-events-url", "http://127.0.0.1:18086", "--no-analytics", "--log-level", "-9",
       "--threads", "8", "--sync", "--quiet", "--version", "3.2.0", "--retries", "0",
       "--optimizer-seed", "4294967295", "--optimizer", "proportional-gambling",
       "--requests-per-node", "5", "--requests-in-flight", "20", "--stall-time", "0"}));
  EXPECT_EQ(get.command, Command::Get);
  // 4294967295 is the largest unsigned 32-bit value and the top of the accepted range; 4294967296
  // is refused in UsageErrors.
  EXPECT_EQ(get.engine.optimizerSeed, 4294967295u);
  EXPECT_EQ(get.transfer.versionId, "3.2.0");
  // Zero retries is allowed; the range is 0 to 1000.
  EXPECT_EQ(get.transfer.retries, 0);
  EXPECT_TRUE(get.engine.noAnalytics);
  EXPECT_TRUE(get.engine.quiet);

  EngineSettings settings(4);
  get.engine.ApplyTo(settings);
  EXPECT_EQ(settings.manifestHost, "127.0.0.1:18080");
  EXPECT_EQ(settings.geolocationUrl, "http://127.0.0.1:18084/geo-location");
  EXPECT_EQ(settings.analyticsTransfersUrl, "http://127.0.0.1:18085");
  EXPECT_EQ(settings.analyticsEventsUrl, "http://127.0.0.1:18086");
  EXPECT_EQ(settings.logLevel, -9);
  EXPECT_EQ(settings.transferThreads, 8);
  // --threads 8 also sets the running-work limit and the parallel capacity, not just the transfer
  // threads.
  EXPECT_EQ(settings.maxRunningWorks, 8);
  EXPECT_EQ(settings.parallelCapacity, 8);
  EXPECT_TRUE(settings.syncFiles);
  EXPECT_EQ(settings.optimizer, "proportional-gambling");
  EXPECT_EQ(settings.requestsPerNode, 5);
  EXPECT_EQ(settings.requestsInFlight, 20);
  // A stall time of 0 is accepted, being the bottom of the 0 to 3600 range.
  EXPECT_EQ(settings.requestStallSeconds, 0);

  // Options not given leave the settings alone.
  const CommandLine plain = ParseCommandLine(Get({}));
  // Without --version the version is "?" rather than empty.
  EXPECT_EQ(plain.transfer.versionId, "?");
  // Without --retries a transfer gets 3 retries.
  EXPECT_EQ(plain.transfer.retries, 3);
  EngineSettings untouched(4);
  plain.engine.ApplyTo(untouched);
  EXPECT_EQ(untouched.manifestHost, EngineSettings(4).manifestHost);
  // With --threads absent, ApplyTo leaves the default of 6 transfer threads in place.
  EXPECT_EQ(untouched.transferThreads, 6);
  EXPECT_EQ(untouched.logLevel, -9);
  EXPECT_FALSE(untouched.syncFiles);
  // kiv chooses by expected finish unless told otherwise; the request limits keep their defaults.
  EXPECT_EQ(untouched.optimizer, "expected-finish");
  EXPECT_EQ(untouched.requestsPerNode, EngineSettings(4).requestsPerNode);
  EXPECT_EQ(untouched.requestsInFlight, EngineSettings(4).requestsInFlight);
  EXPECT_EQ(untouched.requestStallSeconds, EngineSettings(4).requestStallSeconds);

  // The get above did not ask for --keep-record, so it stays false.
  EXPECT_FALSE(get.transfer.keepRecord);
  EXPECT_TRUE(ParseCommandLine(Get({"--keep-record"})).transfer.keepRecord);

  const std::string id = "0123456789abcdef0123456789abcdef";
  // resume takes --keep-record as get does, and cancel takes --delete-files, which get refuses.
  EXPECT_TRUE(ParseCommandLine({"resume", id, "--keep-record"}).transfer.keepRecord);
  const CommandLine cancel = ParseCommandLine({"cancel", id, "--delete-files"});
  EXPECT_EQ(cancel.command, Command::Cancel);
  EXPECT_EQ(cancel.transfer.transferId, id);
  EXPECT_TRUE(cancel.transfer.deleteFiles);
  EXPECT_EQ(ParseCommandLine({"resume", id, "--retries", "5"}).transfer.retries, 5);
  // transfers takes no positional and accepts --quiet.
  EXPECT_EQ(ParseCommandLine({"transfers", "--quiet"}).command, Command::Transfers);
  // PARTNER and PACKAGE are positional; the named forms mean the same.
  for (const Args& args : {Args{"verify", "p", "x", "--dest", Src()},
                           Args{"verify", "--dest", Src(), "--partner", "p", "--package", "x"},
                           Args{"verify", "p", "--dest", Src(), "--package", "x"}}) {
    // Each of the three forms must give partner p and package x with no version.
    const CommandLine verify = ParseCommandLine(args);
    EXPECT_EQ(verify.command, Command::Verify);
    EXPECT_EQ(verify.transfer.partnerId, "p");
    EXPECT_EQ(verify.transfer.packageId, "x");
    EXPECT_EQ(verify.transfer.versionId, "?");
  }
}

// --help, no arguments at all, and --version, then --help and the usage text of each command.
TEST_F(KivCommandLineTest, HelpAndVersion) {
  EXPECT_TRUE(ParseCommandLine({"--help"}).help);
  // "kiv" alone asks for the overview, as --help does.
  const CommandLine alone = ParseCommandLine({});
  EXPECT_TRUE(alone.help);
  EXPECT_EQ(alone.command, Command::None);
  // --version alone is its own command; with any argument after it, it is refused ("--version
  // takes no arguments").
  EXPECT_EQ(ParseCommandLine({"--version"}).command, Command::Version);
  // --help works on every command, even next to options that would be refused.
  for (const char* command : {"publish", "publish-nodes", "get", "verify", "transfers", "resume",
                              "cancel", "keygen", "sign"}) {
    SCOPED_TRACE(command);
    // --bogus comes before --help here, yet no UsageError is thrown: asking for help stops the
    // refusal.
    const CommandLine line = ParseCommandLine({command, "--bogus", "--help"});
    EXPECT_TRUE(line.help);
    // CommandName gives back exactly the word that was typed, so the usage line can be matched
    // against it.
    EXPECT_EQ(CommandName(line.command), std::string(command));
    const std::string usage = UsageText(line.command);
    EXPECT_NE(usage.find(std::string("Usage: kiv ") + command), std::string::npos) << usage;
  }
  // Each command's help lists the options it takes and no other, and the exit statuses.
  struct Case {
    Command command;
    std::vector<std::string> listed;
    std::vector<std::string> absent;
  };
  // For each command: options its usage must name, and options that must appear neither in its
  // usage nor among what it accepts.
  const Case kCases[] = {
      {Command::Get,
       {"--manifest-host", "--retries", "--keep-record", "--sync", "--no-analytics", "--quiet",
        "--wait"},
       {"--delete-files", "--link"}},
      {Command::Verify,
       {"--manifest-host", "--retries", "--threads", "--wait"},
       {"--keep-record", "--sync", "--no-analytics", "--analytics-events-url"}},
      {Command::Resume, {"--retries", "--keep-record", "--manifest-host", "--wait"}, {"--dest"}},
      {Command::Cancel, {"--delete-files", "--quiet", "--wait"}, {"--manifest-host", "--retries"}},
      {Command::Transfers, {"--quiet"}, {"--manifest-host", "--threads", "--log-level", "--wait"}},
      {Command::Publish,
       {"--link", "--chunk-size", "--sign", "--valid-for", "--expires", "--sequence"},
       {"--copy", "--manifest-host", "--wait"}},
      {Command::PublishNodes, {"--node", "--sign", "--valid-for", "--expires"}, {"--link"}},
      {Command::Keygen, {"--out"}, {"--sign", "--root"}},
      {Command::Sign,
       {"--root", "--partner", "--package", "--version", "--sign", "--valid-for", "--expires",
        "--sequence", "--force-sequence", "--allow-past-expiry", "--renew-before"},
       {"--node", "--link", "--chunk-size"}},
      {Command::Promote,
       {"--root", "--partner", "--package", "--version", "--sign", "--valid-for", "--sequence",
        "--force-sequence"},
       {"--node", "--link", "--renew-before", "--chunk-size"}},
  };
  for (const auto& c : kCases) {
    const std::string usage = UsageText(c.command);
    SCOPED_TRACE(usage);
    // The options are found by substring search in the usage text.
    for (const auto& option : c.listed) EXPECT_NE(usage.find(option), std::string::npos) << option;
    for (const auto& option : c.absent) EXPECT_EQ(usage.find(option), std::string::npos) << option;
    // What is listed is what is accepted: an absent option is refused.
    for (const auto& option : c.absent) {
      // The command word alone, plus a transfer ID for cancel and resume, then the option; the
      // parse must end in a UsageError.
      Args args = {CommandName(c.command)};
      if (c.command == Command::Cancel || c.command == Command::Resume) args.push_back(id());
      args.push_back(option);
      EXPECT_THROW(ParseCommandLine(args), UsageError) << option;
    }
    // The exit statuses are listed in every command's help and in the overview, including 130 for
    // an interrupted run.
    EXPECT_NE(usage.find("Exit status:"), std::string::npos);
    EXPECT_NE(usage.find("  130  interrupted"), std::string::npos);
  }
  EXPECT_NE(UsageText(Command::None).find("  130  interrupted"), std::string::npos);
}

// --wait is accepted only by the commands that take the destination's lock, and it takes no value.
TEST_F(KivCommandLineTest, WaitForTheDestinationOnTheCommandsThatLockIt) {
  const struct {
    Args args;
    bool locks;  // the command takes the destination's lock, so --wait applies
  } cases[] = {
      {Get({}), true},
      {{"verify", "p", "pkg", "--dest", Src()}, true},
      {{"resume", id()}, true},
      {{"cancel", id()}, true},
      {{"transfers"}, false},
      {Publish({}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // --wait is never on unless asked for.
    EXPECT_FALSE(ParseCommandLine(c.args).transfer.wait);
    Args waiting = c.args;
    waiting.push_back("--wait");
    if (!c.locks) {
      // transfers and publish take no lock, so they refuse --wait outright.
      EXPECT_THROW(ParseCommandLine(waiting), UsageError);
      continue;
    }
    EXPECT_TRUE(ParseCommandLine(waiting).transfer.wait);
    // The "--option=value" form is refused too; the message starts with "kiv " plus the command
    // word.
    waiting.back() = "--wait=yes";
    try {
      ParseCommandLine(waiting);
      ADD_FAILURE() << "--wait took a value";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), "kiv " + c.args[0] + ": --wait takes no value");
    }
    // The help says what happens without it.
    const std::string usage = UsageText(ParseCommandLine(c.args).command);
    EXPECT_NE(usage.find("another transfer holds the destination (see --wait)"), std::string::npos)
        << usage;
  }
  // The help of publish, which takes no lock, does not mention a held destination.
  EXPECT_EQ(UsageText(Command::Publish).find("holds the destination"), std::string::npos);
}

// verify accepts a destination it cannot write to.
TEST_F(KivCommandLineTest, AReadOnlyCopyCanBeVerified) {
  const std::filesystem::path locked = scratch_ / "locked";
  std::filesystem::create_directories(locked);
  std::filesystem::permissions(
      locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Some users can write whatever the mode says; for them the folder's write access is restored
  // and the test is skipped, since it could prove nothing.
  if (access(locked.c_str(), W_OK) == 0) {
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this user may write into read-only folders";
  }
  // A get makes its destination ready when it runs (and says then what is wrong with it).
  // A verification only reads, so a read-only copy can be checked.
  EXPECT_EQ(ParseCommandLine({"verify", "p", "x", "--dest", locked.string()}).command,
            Command::Verify);
  // The parse put nothing named "new" into the folder.
  EXPECT_FALSE(std::filesystem::exists(locked / "new"));
  // Gives the owner full access again before the test ends.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// Each refused line ends in a UsageError whose message holds the expected part and has no line
// break.
TEST_F(KivCommandLineTest, UsageErrors) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    Args args;
    std::string message;  // expected part of the error
  };
  // Some limits these cases show: 4294967296 and 4G are both 2^32 and are refused, so chunk sizes
  // stay below that; 12x has an unknown suffix; --policy is case-sensitive; country codes must be
  // two capitals; an empty --run or --name= counts as missing; port 70000 is above 65535;
  // 2147483648 is one past the largest 32-bit int.
  const std::vector<Case> kCases = {
      {{"fetch"}, "unknown command \"fetch\""},
      {{"--threads", "2", "get"}, "unknown option \"--threads\" before the command"},
      {{"--version", "x"}, "--version takes no arguments"},
      {Publish({"--bogus"}), "publish: unknown option \"--bogus\""},
      {Publish({"--chunk-size"}), "--chunk-size needs a value"},
      {Publish({"--chunk-size", "0"}), "--chunk-size must be from 1"},
      {Publish({"--chunk-size", "4294967296"}), "--chunk-size must be from 1"},
      {Publish({"--chunk-size", "4G"}), "--chunk-size must be from 1"},
      {Publish({"--chunk-size", "12x"}), "--chunk-size must be from 1"},
      {Publish({"--policy", "whitelist"}), "--policy must be None, Whitelist or Blacklist"},
      {Publish({"--policy", "Whitelist"}), "need country codes"},
      {Publish({"--countries", "SE"}), "country codes need the policy"},
      {Publish({"--policy", "Blacklist", "--countries", "SE,se"}), "\"se\" is not two capital"},
      {Publish({"--inactive=yes"}), "--inactive takes no value"},
      {Publish({"--run", "../x"}), "run path"},
      {Publish({"--run", ""}), "--run is missing"},
      {Publish({"--name="}), "--name is missing"},
      {Publish({"extra"}), "unexpected argument \"extra\""},
      {{"publish", "--root", "r", "--partner", "p", "--package", "x", "--version", "1"},
       "missing SRC_DIR"},
      {{"publish", Src(), "--partner", "p", "--package", "x", "--version", "1"},
       "--root is missing"},
      {{"publish", Src(), "--root", "r", "--package", "x", "--version", "1"},
       "--partner is missing"},
      {{"publish", Src(), "--root", "r", "--partner", "p", "--package", "x"},
       "--version is missing"},
      {Publish({"--version", "a/b"}), "version \"a/b\" contains"},
      {Publish({"--version", "current"}), "reserved"},
      {{"publish", AFile(), "--root", "r", "--partner", "p", "--package", "x", "--version", "1"},
       "is not a folder"},
      {{"publish", Src() + "/missing", "--root", "r", "--partner", "p", "--package", "x",
        "--version", "1"},
       "does not exist"},
      {{"publish", Src(), "--root", AFile(), "--partner", "p", "--package", "x", "--version", "1"},
       "--root \"" + AFile() + "\" is not a folder"},
      {{"publish-nodes", "--root", Src(), "--partner", "p"}, "at least one --node"},
      {{"publish-nodes", "--root", Src(), "--partner", "p", "--node", "n1"}, "is not of the form"},
      {{"publish-nodes", "--root", Src(), "--partner", "p", "--node", "n1,host:70000"},
       "port above 65535"},
      {{"publish-nodes", "--root", AFile(), "--partner", "p", "--node", "n1,h"}, "is not a folder"},
      {Get({"--threads", "0"}), "--threads must be a whole number from 1 to 256 (got \"0\")"},
      {Get({"--threads", "257"}), "--threads must be a whole number from 1 to 256"},
      {Get({"--threads", "two"}), "--threads must be a whole number"},
      {Get({"--log-level", "2147483648"}), "--log-level must be a whole number"},
      {Get({"--retries", "-1"}), "--retries must be a whole number from 0 to 1000"},
      {Get({"--optimizer-seed", "4294967296"}),
       "--optimizer-seed must be a whole number from 0 to 4294967295"},
      {Get({"--optimizer", "fastest"}),
       "--optimizer must be expected-finish or proportional-gambling, not 'fastest'"},
      {Get({"--requests-per-node", "0"}), "--requests-per-node must be a whole number from 1 to 64"},
      {Get({"--requests-in-flight", "257"}),
       "--requests-in-flight must be a whole number from 1 to 256"},
      {Get({"--stall-time", "-1"}), "--stall-time must be a whole number from 0 to 3600"},
      {Get({"--manifest-host", "https://host/path"}), "--manifest-host \"https://host/path\""},
      {Get({"--manifest-host", "ftp://host"}), "--manifest-host \"ftp://host\""},
      {Get({"--manifest-host", "https://"}), "--manifest-host \"https://\" is empty"},
      {Get({"--ca-file", Src() + "/missing.pem"}), "--ca-file \"" + Src() + "/missing.pem\" is not a file"},
      {Get({"--ca-file", Src()}), "is not a file"},
      {Get({"--geolocation-url", "127.0.0.1/geo"}), "does not begin with http://"},
      {Get({"--analytics-events-url", "http://a b"}), "blank or control"},
      {Get({"--log-level"}), "--log-level needs a value"},
      {Get({"--run", "x"}), "get: unknown option \"--run\""},
      {{"get", "--dest", "d"}, "get: missing PARTNER"},
      {{"get", "p", "--dest", "d"}, "get: missing PACKAGE"},
      {{"get", "p", "x", "y", "--dest", "d"}, "unexpected argument \"y\""},
      {{"get", "p", "x"}, "--dest is missing"},
      {{"get", "p", "bad/id", "--dest", "d"}, "--package \"bad/id\""},
      {{"verify", "p", "x", "--dest", AFile()}, "is not a folder"},
      {{"verify", "p", "x", "--dest", Src() + "/missing"}, "does not exist"},
      {{"resume"}, "missing transfer ID"},
      {{"resume", "ABCDEF"}, "is not 32 lowercase hexadecimal digits"},
      {{"resume", std::string(32, 'A')}, "is not 32 lowercase hexadecimal digits"},
      {{"cancel", id, id}, "unexpected argument"},
      {{"cancel", id, "--retries", "1"}, "unknown option \"--retries\""},
      {{"transfers", "--dest", "d"}, "unknown option \"--dest\""},
      {{"transfers", "--manifest-host", "h"}, "unknown option \"--manifest-host\""},
      {{"cancel", id, "--manifest-host", "h"}, "unknown option \"--manifest-host\""},
      {{"verify", "p", "x", "--dest", Src(), "--sync"}, "unknown option \"--sync\""},
      {Publish({"--copy"}), "unknown option \"--copy\""},
      {{"keygen"}, "--out is missing"},
      {{"keygen", "--out", Src() + "/missing/k"}, "does not exist"},
      {{"keygen", "--out", (scratch_ / "old").string()}, "exists; keys are never replaced"},
      {Publish({"--sign", OpenKey()}), "may be read by others (mode 0644)"},
      {Publish({"--sign", (scratch_ / "garbage.key").string()}), "not a PEM secret key"},
      {Publish({"--sign", Src() + "/missing.key"}), "cannot open the secret key"},
      {Publish({"--valid-for", "3"}), "go with --sign"},
      {Publish({"--sign", Key(), "--valid-for", "0"}), "--valid-for must be a whole number"},
      {Publish({"--sign", Key(), "--valid-for", "3", "--expires", "2030-01-01T00:00:00Z"}),
       "either --valid-for or --expires"},
      {Publish({"--sign", Key(), "--expires", "2030-01-01"}), "--expires must be a UTC time"},
      {Publish({"--sign", Key(), "--expires", "2030-02-30T00:00:00Z"}), "--expires must be"},
      {Publish({"--sign", Key(), "--sequence", "0"}), "--sequence must be a whole number"},
      {{"publish-nodes", "--root", Src(), "--partner", "p", "--node", "n1,h", "--sequence", "2"},
       "go with --sign"},
      {{"sign", "--root", Src(), "--partner", "p"}, "--sign NAME.key is missing"},
      {{"sign", "--root", Src(), "--sign", Key()}, "--partner is missing"},
      {{"sign", "--partner", "p", "--sign", Key()}, "--root is missing"},
      {{"sign", "--root", AFile(), "--partner", "p", "--sign", Key()}, "is not a folder"},
      {{"sign", "--root", Src(), "--partner", "p", "--version", "1", "--sign", Key()},
       "--version needs --package"},
      {{"sign", "--root", Src(), "--partner", "p", "--package", "a/b", "--sign", Key()},
       "--package \"a/b\""},
      {{"sign", "--root", Src(), "--partner", "p", "--sign", OpenKey()}, "may be read by others"},
      // Signing refusals: an expiry in the past, a key the root would serve, flags out of place.
      {Publish({"--sign", Key(), "--expires", "2001-01-01T00:00:00Z"}),
       "--expires 2001-01-01T00:00:00Z is not in the future"},
      {Publish({"--sign", Key(), "--allow-past-expiry"}), "--allow-past-expiry goes with --expires"},
      {Publish({"--sign", Key(), "--force-sequence"}), "--force-sequence goes with --sequence"},
      {Publish({"--force-sequence"}), "go with --sign"},
      {{"publish", Src(), "--root", scratch_.Path().string(), "--partner", "p", "--package", "pkg",
        "--version", "1", "--sign", Key()},
       "lies inside the root"},
      {{"publish-nodes", "--root", scratch_.Path().string(), "--partner", "p", "--node", "n1,h",
        "--sign", Key()},
       "lies inside the root"},
      {{"sign", "--root", scratch_.Path().string(), "--partner", "p", "--sign", Key()},
       "lies inside the root"},
      {{"sign", "--root", Src(), "--renew-before", "7", "--sign", Key()},
       "--renew-before must be a whole number"},
      {{"sign", "--root", Src(), "--renew-before", "0d", "--sign", Key()},
       "--renew-before must be"},
      {{"sign", "--root", Src(), "--renew-before", "7w", "--sign", Key()},
       "--renew-before must be"},
      {{"sign", "--root", Src(), "--renew-before", "40d", "--sign", Key()},
       "would expire within --renew-before"},
      {{"sign", "--root", Src(), "--renew-before", "1d", "--package", "pkg", "--version", "1",
        "--sign", Key()},
       "not --version"},
      {{"sign", "--root", Src(), "--renew-before", "1d", "--sequence", "4", "--sign", Key()},
       "drop --sequence"},
      {{"promote", "--root", Src(), "--partner", "p", "--package", "pkg", "--sign", Key()},
       "--version is missing"},
      {{"promote", "--root", Src(), "--partner", "p", "--version", "1", "--sign", Key()},
       "--package is missing"},
      {{"promote", "--root", Src(), "--partner", "p", "--package", "pkg", "--version", "1"},
       "--sign NAME.key is missing"},
      {{"promote", "--root", Src(), "--partner", "p", "--package", "pkg", "--version", "current",
        "--sign", Key()},
       "not \"current\""},
      {Get({"--trusted-key", Src() + "/missing.pub"}), "--trusted-key: "},
      {Get({"--trusted-key", (scratch_ / "old.pub").string()}), "--trusted-key: "},
      {Get({"--trusted-key", Key()}), "--trusted-key: "},
  };
  for (const auto& c : kCases) {
    std::string joined;
    // The joined arguments name the failing line in any failure report.
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    try {
      // A line that parses at all fails the case.
      ParseCommandLine(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      // Each refusal must fit on the one result line, so a newline anywhere in it fails the case.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  // Nothing was created by any of them.
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "root"));
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "dest"));
}

}  // namespace
}  // namespace kiv::cli

namespace kiv::cli {
namespace {

// Settings from the command line, the environment and the configuration files: the command line
// wins, then the environment, then the files; kiv resume puts what its transfer stored between
// the command line and the others.
class KivConfigurationTest : public KivCommandLineTest {
 protected:
  // Passes the parser a lookup over the given map, so only those variables are visible through it;
  // a name that is not in the map is reported as unset.
  CommandLine Parse(const Args& args, const std::map<std::string, std::string>& environment) {
    return ParseCommandLine(args, [environment](const std::string& name)
                                      -> std::optional<std::string> {
      const auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    });
  }
  // XDG_CONFIG_HOME pointing at a scratch folder whose kiv/config holds the text.
  std::map<std::string, std::string> WithUserFile(const std::string& text) {
    // Written as kiv/config under the folder that XDG_CONFIG_HOME names in the returned map.
    scratch_.WriteFile("xdg/kiv/config", text);
    return {{"XDG_CONFIG_HOME", (scratch_ / "xdg").string()}};
  }
  // Writes the pair k<n> once and returns the path of its public half; calling again with the same
  // n reuses it.
  std::string PubFile(int n) {
    const std::filesystem::path base = scratch_ / ("k" + std::to_string(n));
    if (!std::filesystem::exists(trust::PublicKeyPath(base))) trust::WriteKeyPair(base);
    return trust::PublicKeyPath(base).string();
  }
};

// For manifest-host, which source wins and what origin the settings record for it.
TEST_F(KivConfigurationTest, TheStrongestSourceGivesEachSetting) {
  struct Case {
    const char* name;
    std::string file;  // the user's configuration file
    std::map<std::string, std::string> environment;
    Args more;  // after "get p pkg --dest D"
    std::string host;
    Origin origin;
  };
  // The "nothing" case has a file holding only a comment and a blank line, so nothing is set and
  // no origin is recorded.
  const Case kCases[] = {
      {"the file", "manifest-host = file.example\n", {}, {}, "file.example", Origin::File},
      {"the last line of a file", "manifest-host = a.example\nmanifest-host = b.example\n", {}, {},
       "b.example", Origin::File},
      {"the environment over the file", "manifest-host = file.example\n",
       {{"KIV_MANIFEST_HOST", "env.example"}}, {}, "env.example", Origin::Environment},
      {"the command line over both", "manifest-host = file.example\n",
       {{"KIV_MANIFEST_HOST", "env.example"}}, {"--manifest-host", "cli.example"}, "cli.example",
       Origin::CommandLine},
      {"nothing: the program's own", "# only a comment\n\n", {}, {}, "", Origin::Default},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case reads its own user file. The case's variables are added beside XDG_CONFIG_HOME,
    // and none of them share its name.
    std::map<std::string, std::string> environment = WithUserFile(c.file);
    environment.insert(c.environment.begin(), c.environment.end());
    Args args = Get({});
    args.insert(args.end(), c.more.begin(), c.more.end());
    const CommandLine line = Parse(args, environment);
    // An unset host is compared as "".
    EXPECT_EQ(line.engine.manifestHost.value_or(""), c.host);
    const auto origin = line.engine.origins.find("manifest-host");
    // No entry in origins is counted as Default.
    EXPECT_EQ(origin == line.engine.origins.end() ? Origin::Default : origin->second.origin,
              c.origin);
    if (c.origin == Origin::File) {
      // For the file, the origin also records where: the file name and the line number.
      EXPECT_NE(origin->second.where.find("kiv/config line "), std::string::npos)
          << origin->second.where;
    }
  }
}

TEST_F(KivConfigurationTest, ListsFlagsAndTheDefaultPartner) {
  const std::string a = PubFile(1), b = PubFile(2), c = PubFile(3);
  // Two key lines in the file are two keys; the environment's colon-separated list replaces
  // them; one key on the command line replaces both.
  auto environment = WithUserFile("trusted-key = " + a + "\ntrusted-key = " + b +
                                  "\nsync = true\npartner = filepartner\n");
  // The file's two trusted-key lines give two keys.
  EXPECT_EQ(Parse(Get({}), environment).engine.trustedKeys.size(), 2u);
  environment["KIV_TRUSTED_KEY"] = c;
  // The keys are stored as the public key's text line, which is what ToLine produces from the
  // loaded file.
  EXPECT_EQ(Parse(Get({}), environment).engine.trustedKeys,
            std::vector<std::string>{trust::PublicKey::Load(c).ToLine()});
  EXPECT_EQ(Parse(Get({"--trusted-key", a}), environment).engine.trustedKeys,
            std::vector<std::string>{trust::PublicKey::Load(a).ToLine()});
  // A flag is turned off by a stronger source.
  EXPECT_TRUE(Parse(Get({}), environment).engine.sync);
  // The file's "sync = true" is overridden by the environment's "false".
  environment["KIV_SYNC"] = "false";
  EXPECT_FALSE(Parse(Get({}), environment).engine.sync);
  // The configured partner makes one positional the package; two positionals name both.
  const std::string dest = (scratch_ / "dest").string();
  // With a partner configured, the one positional is taken as the package.
  const CommandLine one = Parse({"get", "pkg", "--dest", dest}, environment);
  EXPECT_EQ(one.transfer.partnerId, "filepartner");
  EXPECT_EQ(one.transfer.packageId, "pkg");
  const CommandLine two = Parse({"get", "p", "pkg", "--dest", dest}, environment);
  EXPECT_EQ(two.transfer.partnerId, "p");
  // --config names the one file read: the user's file and its partner are not read then.
  scratch_.WriteFile("other.conf", "retries = 9\n");
  const std::string conf = (scratch_ / "other.conf").string();
  // Only other.conf is read here, so retries come out as 9.
  EXPECT_EQ(Parse({"get", "p", "pkg", "--dest", dest, "--config", conf},
                  WithUserFile("partner = filepartner\n"))
                .transfer.retries,
            9);
  // Since the user's file is not read, no partner is configured, and "pkg" alone leaves the line
  // incomplete.
  EXPECT_THROW(Parse({"get", "pkg", "--dest", dest, "--config", conf},
                     WithUserFile("partner = filepartner\n")),
               UsageError);
}

TEST_F(KivConfigurationTest, RefusedConfigurationNamesWhere) {
  struct Case {
    const char* name;
    std::string file;
    std::map<std::string, std::string> environment;
    Args more;
    std::string error;
  };
  const Case kCases[] = {
      {"an unknown key", "manifest-hots = x\n", {}, {}, "kiv/config line 1: unknown key"},
      {"no equals sign", "\nmanifest-host\n", {}, {}, "kiv/config line 2: expected"},
      {"a bad number", "threads = many\n", {}, {}, "kiv/config line 1: --threads must be"},
      {"a bad flag", "sync = maybe\n", {}, {}, "sync must be true or false"},
      {"a bad variable", "", {{"KIV_REQUESTS_PER_NODE", "0"}}, {},
       "environment KIV_REQUESTS_PER_NODE: --requests-per-node must be"},
      {"a --config file that is not there", "", {}, {"--config", "/nonexistent/kiv.conf"},
       "the configuration file \"/nonexistent/kiv.conf\" cannot be read"},
      // The command line wins: a bad configured value it replaces is never read.
      {"--partner beside another PARTNER", "", {}, {"--partner", "q"},
       "--partner \"q\" conflicts with PARTNER \"p\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> environment = WithUserFile(c.file);
    environment.insert(c.environment.begin(), c.environment.end());
    Args args = Get({});
    args.insert(args.end(), c.more.begin(), c.more.end());
    try {
      Parse(args, environment);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      // Whatever the source, the message starts with "kiv get: ".
      EXPECT_EQ(std::string(e.what()).rfind("kiv get: ", 0), 0u) << e.what();
    }
  }
  // --threads on the command line replaces the bad file value, so "many" is never checked and
  // nothing is refused.
  EXPECT_NO_THROW(Parse(Get({"--threads", "2"}), WithUserFile("threads = many\n")));
}

TEST_F(KivConfigurationTest, AResumeUsesWhatItsTransferStoredOverTheEnvironmentAndTheFiles) {
  TransferStartOptions stored;
  stored.manifestHost = "stored.example";
  auto environment = WithUserFile("manifest-host = file.example\n");
  environment["KIV_GEOLOCATION_URL"] = "http://env.example/geo";
  CommandLine line = Parse({"resume", id()}, environment);
  // The stored start options go on top of the file and environment values already parsed into
  // line.engine.
  ApplyStartOptions(id(), stored, line.engine);
  EXPECT_EQ(line.engine.manifestHost.value_or(""), "stored.example");
  // The stored host beats the file's host, and its origin is recorded as Stored.
  EXPECT_EQ(line.engine.origins["manifest-host"].origin, Origin::Stored);
  CommandLine given = Parse({"resume", id(), "--manifest-host", "cli.example"}, environment);
  ApplyStartOptions(id(), stored, given.engine);
  // A host given on the resume command line still beats the stored one.
  EXPECT_EQ(given.engine.manifestHost.value_or(""), "cli.example");
}

}  // namespace
}  // namespace kiv::cli
