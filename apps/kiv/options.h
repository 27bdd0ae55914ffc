// What a kiv command line asks for, once parsed: the command and the options of each kind of
// command, with where each configurable setting came from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/publish/node_list_publisher.h"
#include "kiv/publish/package_publisher.h"

namespace kiv {
struct EngineSettings;
}

namespace kiv::cli {

enum class Command : uint8_t {
  None,  // "kiv" alone, or "kiv --help": the overview
  Version,
  Publish,
  PublishNodes,
  Get,
  Verify,
  Transfers,
  Resume,
  Cancel,
  Keygen,
  Sign,
  Promote,
  RotateKey,
  Config,
};

// Where a configurable setting's value came from, from the weakest to the strongest.
enum class Origin : uint8_t {
  Default,      // the program's own value
  File,         // a configuration file
  Environment,  // a KIV_ variable
  Stored,       // what a resumed transfer was started with
  CommandLine,
};

struct SettingOrigin {
  Origin origin = Origin::Default;
  // "KIV_MANIFEST_HOST", "/etc/kiv/config line 3", "transfer ID"; empty for the others.
  std::string where;
};

// The options every engine command shares.
// The folder that keeps what kiv accepted from signed manifests: $XDG_STATE_HOME/kiv when that
// is an absolute path, else <home>/.local/state/kiv with the home from $HOME or, when HOME is
// not set, from the password database; empty when no home is known.
std::string DefaultStateFolder();

struct EngineOptions {
  std::optional<std::string> manifestHost;  // "[https://]host[:port]"
  std::optional<std::string> geolocationUrl;
  std::optional<std::string> analyticsTransfersUrl;
  std::optional<std::string> analyticsEventsUrl;
  bool noAnalytics = false;
  std::optional<int32_t> logLevel;
  std::optional<int32_t> threads;
  // Seed of the node chooser's random choices (--optimizer-seed), for repeatable runs.
  std::optional<uint32_t> optimizerSeed;
  // kiv chooses by expected finish time unless told otherwise; the updater keeps the engine's
  // default chooser.
  std::string optimizer = "expected-finish";
  std::optional<int32_t> requestsPerNode;
  std::optional<int32_t> requestsInFlight;
  std::optional<int32_t> requestStallSeconds;
  // --manifest-budget: seconds a transfer may spend fetching its manifests (0: no limit).
  std::optional<int32_t> manifestFetchBudgetSeconds;
  bool sync = false;
  bool quiet = false;
  // --ca-file: the absolute path of the PEM file of authorities https servers are checked against.
  std::optional<std::string> caFile;
  // The publisher keys given with --trusted-key, each the line of its .pub file.
  std::vector<std::string> trustedKeys;
  // --recovery-key: keys that may sign only a partner's key statement, each a .pub line.
  std::vector<std::string> recoveryKeys;
  // --state-dir: the folder of the accepted sequences and keys instead of DefaultStateFolder().
  std::optional<std::string> stateFolder;
  // How many work logs are kept (--log-runs-kept, --log-bytes-kept).
  std::optional<int32_t> logRunsKept;
  std::optional<int64_t> logBytesKept;
  // --config: the configuration file read instead of the user's and the system's.
  std::optional<std::string> configFile;
  // The configuration files that were read, strongest first.
  std::vector<std::string> configFiles;

  // Where each configurable setting given came from, by its key ("manifest-host").
  std::map<std::string, SettingOrigin> origins;
  bool FromCommandLine(const std::string& key) const {
    const auto found = origins.find(key);
    return found != origins.end() && found->second.origin == Origin::CommandLine;
  }

  // Writes the given values into the settings (threads sizes the transfer pool, the works one
  // workflow runs at once and the parallel capacity; sync turns on syncFiles). noAnalytics and
  // quiet are the program's own business. With trusted keys, the accepted sequences are kept in
  // the --state-dir folder, else DefaultStateFolder() (empty when none is known).
  void ApplyTo(EngineSettings& settings) const;
};

// What get, verify, resume and cancel work on.
struct TransferOptions {
  std::string partnerId;
  std::string packageId;
  std::string versionId = "?";  // any version: the package's current one
  std::string destination;
  int32_t retries = 3;
  // --manifest FILE (verify): the package manifest read from a file instead of the host.
  std::string manifestFile;
  // --chunks (verify): every bad chunk's byte range, not only the damaged files.
  bool chunks = false;
  std::string transferId;    // resume and cancel
  bool deleteFiles = false;  // cancel
  bool keepRecord = false;   // get and resume: keep the record of a transfer that is over
  // get, verify, resume and cancel: wait while another transfer holds the destination instead
  // of refusing at once
  bool wait = false;
};

// How publish, publish-nodes, sign and promote sign what they write.
struct SignOptions {
  std::string keyFile;  // --sign: the secret key; empty: no signing
  std::optional<int64_t> validForDays;
  std::optional<int64_t> expires;  // --expires, seconds since the epoch
  std::optional<uint64_t> sequence;
  bool forceSequence = false;    // --force-sequence: a --sequence not above the highest one
  bool allowPastExpiry = false;  // --allow-past-expiry: for tests that need expired statements
  // sign --renew-before: re-sign the statements below the root that expire within this many
  // seconds (--partner and --package narrow the choice)
  std::optional<int64_t> renewBeforeSeconds;
  // sign: what is re-signed (no package: the node list; no version: the current version);
  // promote: the version made current
  std::filesystem::path root;
  std::string partnerId;
  std::string packageId;
  std::string versionId;
};

// rotate-key: the key statement written below the root.
struct RotateKeyOptions {
  std::filesystem::path root;
  std::string partnerId;
  std::string oldKeyFile;       // --old: a planned rotation signed by the key in force
  std::string recoveryKeyFile;  // --recovery: a recovery signed by a recovery key
  std::vector<std::string> newKeyFiles;  // --new: secret keys (.key) or public keys (.pub)
  std::vector<std::string> revokedKeyIds;  // --revoke: from .pub files
  std::optional<int64_t> validForDays;
  std::optional<int64_t> expires;
  std::optional<uint64_t> sequence;
};

struct CommandLine {
  Command command = Command::None;
  bool help = false;  // show the command's usage and do nothing else
  bool json = false;  // --json: one JSON object per line on standard output
  EngineOptions engine;
  TransferOptions transfer;
  publish::PackagePublishOptions publish;
  std::filesystem::path nodesRoot;
  std::string nodesPartnerId;
  std::vector<publish::NodeEntry> nodes;
  SignOptions sign;
  // The loaded key and the expiry, set when a command signs (also in publish.signing).
  std::optional<publish::SigningOptions> signing;
  std::filesystem::path keygenOut;  // keygen: NAME of NAME.key and NAME.pub
  RotateKeyOptions rotate;
};

// A command line that cannot run; what() is the one line to show, beginning with "kiv: " or
// "kiv <command>: ".
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kiv::cli
