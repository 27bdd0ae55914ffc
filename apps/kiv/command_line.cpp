// Parsing and checking the kiv command line.
#include "command_line.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>

#include "kiv/manifest/http_manifest_endpoint.h"
#include "kiv/publish/publish_exception.h"
#include "kiv/publish/publish_names.h"
#include "kiv/settings/engine_settings.h"
#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/signed_statement.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::cli {

namespace {

namespace fs = std::filesystem;
using publish::Printable;

struct Option {
  const char* name;       // "--root"
  const char* valueName;  // nullptr for a flag
  const char* help;
  std::function<void(CommandLine&, const std::string&)> apply;
};

struct CommandInfo {
  Command command;
  const char* name;
  const char* synopsis;  // after "kiv <name>"
  const char* summary;
  int minPositionals;
  int maxPositionals;
};

constexpr CommandInfo kCommands[] = {
    {Command::Publish, "publish",
     "SRC_DIR --root ROOT --partner P --package ID --version V [options]",
     "Publish a folder as one version of a package below ROOT, ready for static HTTP servers.", 1,
     1},
    {Command::PublishNodes, "publish-nodes",
     "--root ROOT --partner P --node ID,HOST[:PORT][,PATH[,WEIGHT]]...",
     "Write the node list of a partner below ROOT.", 0, 0},
    {Command::Get, "get", "PARTNER PACKAGE --dest DIR [options]",
     "Download a package into DIR, resuming what is already there.", 0, 2},
    {Command::Verify, "verify", "PARTNER PACKAGE --dest DIR [options]",
     "Check a downloaded package against its manifest without downloading.", 0, 2},
    {Command::Transfers, "transfers", "[--quiet]",
     "List the stored transfers, their state and progress.", 0, 0},
    {Command::Resume, "resume", "ID [options]", "Resume a stored transfer.", 1, 1},
    {Command::Cancel, "cancel", "ID [--delete-files] [--wait] [--quiet]",
     "Forget a stored transfer (its record; with --delete-files the files it wrote).", 1, 1},
    {Command::Keygen, "keygen", "--out NAME",
     "Make a signing key pair: NAME.key (secret, mode 0600) and NAME.pub.", 0, 0},
    {Command::Sign, "sign",
     "--root ROOT --partner P [--package ID [--version V]] --sign NAME.key [options]\n"
     "       kiv sign --root ROOT --renew-before DURATION --sign NAME.key [options]",
     "Sign what is published again, with a fresh expiry; manifests stay as they are.", 0, 0},
    {Command::Promote, "promote",
     "--root ROOT --partner P --package ID --version V --sign NAME.key [options]",
     "Make a published version the current one again (a deliberate rollback), signed at a new "
     "sequence.",
     0, 0},
    {Command::RotateKey, "rotate-key",
     "--root ROOT --partner P (--old OLD.key | --recovery RECOVERY.key) --new NEW.key "
     "[options]",
     "Publish a partner's key statement: the signing key moves to NEW (a planned rotation "
     "signed by the old key, or a recovery signed by a recovery key).",
     0, 0},
};

const CommandInfo* FindCommand(Command command) {
  for (const auto& info : kCommands) {
    if (info.command == command) return &info;
  }
  return nullptr;
}

std::string Quote(const std::string& text) { return "\"" + Printable(text) + "\""; }

int64_t ParseInteger(const std::string& option, const std::string& text, int64_t min, int64_t max) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    throw UsageError(option + " must be a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + " (got " + Quote(text) + ")");
  }
  return value;
}

// Bytes, optionally with a binary suffix: 65536, 64K, 1M.
uint32_t ParseChunkSize(const std::string& text) {
  std::string digits = text;
  uint64_t unit = 1;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K':
      case 'k':
        unit = 1ull << 10;
        break;
      case 'M':
      case 'm':
        unit = 1ull << 20;
        break;
      case 'G':
      case 'g':
        unit = 1ull << 30;
        break;
      default:
        break;
    }
    if (unit != 1) digits.pop_back();
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value == 0 || value > 0xFFFFFFFFull / unit) {
    throw UsageError(
        "--chunk-size must be from 1 to 4294967295 bytes, optionally with K, M or G "
        "(got " +
        Quote(text) + ")");
  }
  return static_cast<uint32_t>(value * unit);
}

// A span of time for --renew-before: a whole number and a unit, "7d", "12h", "30m" or "90s".
int64_t ParseDuration(const std::string& option, const std::string& text) {
  constexpr int64_t kMaxSeconds = 36500ll * 86400;
  int64_t unit = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'd':
        unit = 86400;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'm':
        unit = 60;
        break;
      case 's':
        unit = 1;
        break;
      default:
        break;
    }
  }
  int64_t value = 0;
  const char* end = text.data() + (text.empty() ? 0 : text.size() - 1);
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (unit == 0 || text.size() < 2 || error != std::errc() || stop != end || value < 1 ||
      value > kMaxSeconds / unit) {
    throw UsageError(option +
                     " must be a whole number of days, hours, minutes or seconds such as 7d, 12h, "
                     "30m or 90s, at most 36500d (got " +
                     Quote(text) + ")");
  }
  return value * unit;
}

void RequireValue(const char* what, const std::string& value) {
  if (value.empty()) throw UsageError(std::string(what) + " is missing");
}

void CheckIdentifier(const char* option, const std::string& value) {
  if (std::string problem = publish::IdentifierProblem(value); !problem.empty()) {
    throw UsageError(std::string(option) + " " + Quote(value) + " " + problem);
  }
}

void CheckUrl(const char* option, const std::string& value) {
  if (std::string problem = publish::UrlProblem(value); !problem.empty()) {
    throw UsageError(std::string(option) + " " + Quote(value) + " " + problem);
  }
}

// A folder the command writes into may be missing (it is created, with its missing parents)
// but must not be a file or lie below one, and the folder that exists must be writable.
void CheckWritableFolder(const char* option, const std::string& path) {
  std::error_code ec;
  const fs::path given = fs::absolute(path, ec);
  fs::path existing = given;
  while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  const fs::file_status status = fs::status(existing, ec);
  if (!fs::is_directory(status)) {
    if (existing == given || !fs::exists(status)) {
      throw UsageError(std::string(option) + " " + Quote(path) + " is not a folder");
    }
    throw UsageError(std::string(option) + " " + Quote(path) + " lies below " +
                     Quote(existing.string()) + ", which is not a folder");
  }
  if (access(existing.c_str(), W_OK | X_OK) != 0) {
    const int error = errno;
    throw UsageError(
        std::string(option) + " " + Quote(path) + " cannot be written" +
        (existing == given ? std::string() : " (in " + Quote(existing.string()) + ")") + ": " +
        std::strerror(error));
  }
}

// The absolute path of a regular file that can be read; a usage error otherwise.
std::string ReadableFile(const char* option, const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec || !fs::is_regular_file(absolute, ec)) {
    throw UsageError(std::string(option) + " " + Quote(path) + " is not a file");
  }
  if (access(absolute.c_str(), R_OK) != 0) {
    const int error = errno;
    throw UsageError(std::string(option) + " " + Quote(path) + " cannot be read: " +
                     std::strerror(error));
  }
  return absolute.lexically_normal().string();
}

Option QuietOption() {
  return {"--quiet", nullptr, "no progress or summary output",
          [](CommandLine& c, const std::string&) { c.engine.quiet = true; }};
}

// The options of the commands that run the engine; writes: the command downloads, so the
// analytics endpoints and --sync apply (a verification posts nothing and writes nothing).
std::vector<Option> EngineOptionList(bool writes) {
  std::vector<Option> options = {
      {"--manifest-host", "[https://]HOST[:PORT]",
       "manifest host of the package and node lists (http unless https:// is given)",
       [](CommandLine& c, const std::string& v) {
         if (std::string problem = publish::HostProblem(SplitManifestHost(v).authority);
             !problem.empty()) {
           throw UsageError("--manifest-host " + Quote(v) + " " + problem);
         }
         c.engine.manifestHost = v;
       }},
      {"--ca-file", "FILE",
       "check https servers against the certificate authorities in this PEM file instead of "
       "the system's",
       [](CommandLine& c, const std::string& v) { c.engine.caFile = ReadableFile("--ca-file", v); }},
      {"--geolocation-url", "URL", "geolocation service",
       [](CommandLine& c, const std::string& v) {
         CheckUrl("--geolocation-url", v);
         c.engine.geolocationUrl = v;
       }},
      {"--log-level", "N", "work log level, a bit mask (default -9)",
       [](CommandLine& c, const std::string& v) {
         c.engine.logLevel =
             static_cast<int32_t>(ParseInteger("--log-level", v, INT32_MIN, INT32_MAX));
       }},
      {"--threads", "N", "transfer threads, 1 to 256 (default: processors + 2)",
       [](CommandLine& c, const std::string& v) {
         c.engine.threads = static_cast<int32_t>(ParseInteger("--threads", v, 1, 256));
       }},
      {"--optimizer", "NAME",
       "node chooser: expected-finish (the default: each chunk to the node that finishes it "
       "first) or proportional-gambling",
       [](CommandLine& c, const std::string& v) {
         if (v != "expected-finish" && v != "proportional-gambling") {
           throw UsageError("--optimizer must be expected-finish or proportional-gambling, not '" +
                            v + "'");
         }
         c.engine.optimizer = v;
       }},
      {"--requests-per-node", "N",
       "chunk requests in flight on one node at most, 1 to 64 (default 3)",
       [](CommandLine& c, const std::string& v) {
         c.engine.requestsPerNode =
             static_cast<int32_t>(ParseInteger("--requests-per-node", v, 1, 64));
       }},
      {"--requests-in-flight", "N", "chunk requests in flight in all, 1 to 256 (default 12)",
       [](CommandLine& c, const std::string& v) {
         c.engine.requestsInFlight =
             static_cast<int32_t>(ParseInteger("--requests-in-flight", v, 1, 256));
       }},
      {"--stall-time", "S",
       "a chunk request that receives nothing for S seconds goes on from another node, 0 to 3600 "
       "(0: never; default 3)",
       [](CommandLine& c, const std::string& v) {
         c.engine.requestStallSeconds =
             static_cast<int32_t>(ParseInteger("--stall-time", v, 0, 3600));
       }},
      {"--manifest-budget", "S",
       "seconds one transfer may spend fetching its manifests and statements, retries "
       "included, 0 to 86400 (0: no limit; default 120)",
       [](CommandLine& c, const std::string& v) {
         c.engine.manifestFetchBudgetSeconds =
             static_cast<int32_t>(ParseInteger("--manifest-budget", v, 0, 86400));
       }},
      {"--optimizer-seed", "N",
       "seed of the node chooser's random choices, 0 to 4294967295, so that a run repeats them "
       "(default: a fresh one each run)",
       [](CommandLine& c, const std::string& v) {
         c.engine.optimizerSeed =
             static_cast<uint32_t>(ParseInteger("--optimizer-seed", v, 0, UINT32_MAX));
       }},
      {"--trusted-key", "FILE",
       "use only manifests signed by this publisher key (a .pub file; repeatable)",
       [](CommandLine& c, const std::string& v) {
         try {
           c.engine.trustedKeys.push_back(trust::PublicKey::Load(v).ToLine());
         } catch (const trust::TrustException& e) {
           throw UsageError(std::string("--trusted-key: ") + e.what());
         }
       }},
      {"--recovery-key", "FILE",
       "a partner's recovery key (a .pub file; repeatable): it may sign only the partner's key "
       "statement, which then overrides any statement of a signing key",
       [](CommandLine& c, const std::string& v) {
         try {
           c.engine.recoveryKeys.push_back(trust::PublicKey::Load(v).ToLine());
         } catch (const trust::TrustException& e) {
           throw UsageError(std::string("--recovery-key: ") + e.what());
         }
       }},
      {"--state-dir", "DIR",
       "keep the accepted sequences and keys in DIR (default $XDG_STATE_HOME/kiv, else "
       "~/.local/state/kiv)",
       [](CommandLine& c, const std::string& v) {
         RequireValue("--state-dir", v);
         std::error_code ec;
         c.engine.stateFolder = fs::absolute(v, ec).lexically_normal().string();
         if (ec) throw UsageError("--state-dir " + Quote(v) + ": " + ec.message());
       }},
      QuietOption(),
  };
  if (!writes) return options;
  std::vector<Option> more = {
      {"--analytics-transfers-url", "URL", "analytics transfers endpoint",
       [](CommandLine& c, const std::string& v) {
         CheckUrl("--analytics-transfers-url", v);
         c.engine.analyticsTransfersUrl = v;
       }},
      {"--analytics-events-url", "URL", "analytics events endpoint",
       [](CommandLine& c, const std::string& v) {
         CheckUrl("--analytics-events-url", v);
         c.engine.analyticsEventsUrl = v;
       }},
      {"--no-analytics", nullptr, "post no analytics",
       [](CommandLine& c, const std::string&) { c.engine.noAnalytics = true; }},
      {"--sync", nullptr, "flush each file to disk before its transfer completes",
       [](CommandLine& c, const std::string&) { c.engine.sync = true; }},
  };
  for (auto& option : more) options.push_back(std::move(option));
  return options;
}

std::vector<Option> PackageOptionList() {
  return {
      {"--partner", "P", "partner id (the same as PARTNER)",
       [](CommandLine& c, const std::string& v) { c.transfer.partnerId = v; }},
      {"--package", "ID", "package id (the same as PACKAGE)",
       [](CommandLine& c, const std::string& v) { c.transfer.packageId = v; }},
      {"--dest", "DIR", "destination folder",
       [](CommandLine& c, const std::string& v) { c.transfer.destination = v; }},
      {"--version", "V", "package version (default: the current one)",
       [](CommandLine& c, const std::string& v) { c.transfer.versionId = v; }},
  };
}

Option KeepRecordOption() {
  return {"--keep-record", nullptr,
          "keep the transfer's record when it completes or fails for good (it is always kept "
          "when interrupted or still waiting to retry)",
          [](CommandLine& c, const std::string&) { c.transfer.keepRecord = true; }};
}

// One transfer per destination: a command that finds another get, resume, cancel (or, for the
// writers, a verification) at work on its destination refuses with status 1 unless told to wait.
Option WaitOption(bool writes) {
  return {"--wait", nullptr,
          writes ? "wait for another transfer or verification using the destination to end "
                   "(default: refuse at once, status 1)"
                 : "wait for a transfer writing to the destination to end (default: refuse at "
                   "once, status 1)",
          [](CommandLine& c, const std::string&) { c.transfer.wait = true; }};
}

Option RetriesOption() {
  return {"--retries", "N",
          "retries of a retryable error, after 1, 2, 4... s (0 to 1000, default 3)",
          [](CommandLine& c, const std::string& v) {
            c.transfer.retries = static_cast<int32_t>(ParseInteger("--retries", v, 0, 1000));
          }};
}

// --sign and what goes with it; required names --sign as needed rather than optional.
std::vector<Option> SigningOptionList(bool required) {
  return {
      {"--sign", "NAME.key",
       required ? "the secret key that signs (see kiv keygen)"
                : "sign each manifest written: its statement goes beside it as M.sig",
       [](CommandLine& c, const std::string& v) {
         RequireValue("--sign", v);
         c.sign.keyFile = v;
       }},
      {"--valid-for", "DAYS", "the statements expire after DAYS days (1 to 36500, default 30)",
       [](CommandLine& c, const std::string& v) {
         c.sign.validForDays = ParseInteger("--valid-for", v, 1, 36500);
       }},
      {"--expires", "YYYY-MM-DDTHH:MM:SSZ",
       "the statements expire at this UTC time, which must be in the future",
       [](CommandLine& c, const std::string& v) {
         int64_t when = 0;
         if (!trust::ParseUtcTime(v, when)) {
           throw UsageError("--expires must be a UTC time such as 2030-01-31T12:00:00Z (got " +
                            Quote(v) + ")");
         }
         c.sign.expires = when;
       }},
      {"--sequence", "N",
       "the statements' sequence number, above every one signed for the package (default: one "
       "more than the highest in ROOT's statements and in NAME.key.sequences)",
       [](CommandLine& c, const std::string& v) {
         c.sign.sequence = static_cast<uint64_t>(
             ParseInteger("--sequence", v, 1, std::numeric_limits<int64_t>::max()));
       }},
      {"--force-sequence", nullptr,
       "sign with --sequence even when it is not above the highest one signed (clients that saw "
       "a higher one refuse it)",
       [](CommandLine& c, const std::string&) { c.sign.forceSequence = true; }},
      {"--allow-past-expiry", nullptr,
       "let --expires lie in the past (for tests that need an expired statement)",
       [](CommandLine& c, const std::string&) { c.sign.allowPastExpiry = true; }},
  };
}

// Loads the secret key and works out the expiry, so that a key that cannot sign stops the
// command before anything is written.
void ValidateSigning(CommandLine& line, bool required) {
  SignOptions& sign = line.sign;
  if (sign.keyFile.empty()) {
    if (required) throw UsageError("--sign NAME.key is missing");
    if (sign.validForDays || sign.expires || sign.sequence || sign.forceSequence ||
        sign.allowPastExpiry) {
      throw UsageError(
          "--valid-for, --expires, --sequence, --force-sequence and --allow-past-expiry go with "
          "--sign");
    }
    return;
  }
  if (sign.validForDays && sign.expires) {
    throw UsageError("give either --valid-for or --expires, not both");
  }
  if (sign.forceSequence && !sign.sequence) {
    throw UsageError("--force-sequence goes with --sequence");
  }
  if (sign.allowPastExpiry && !sign.expires) {
    throw UsageError("--allow-past-expiry goes with --expires");
  }
  if (sign.expires && !sign.allowPastExpiry &&
      *sign.expires <= static_cast<int64_t>(std::time(nullptr))) {
    throw UsageError("--expires " + trust::FormatUtcTime(*sign.expires) +
                     " is not in the future; clients refuse an expired statement");
  }
  publish::SigningOptions signing;
  try {
    signing.key = std::make_shared<trust::SecretKey>(trust::SecretKey::Load(sign.keyFile));
  } catch (const trust::TrustException& e) {
    throw UsageError(std::string("--sign: ") + e.what());
  }
  signing.expires =
      sign.expires
          ? *sign.expires
          : static_cast<int64_t>(std::time(nullptr)) +
                sign.validForDays.value_or(publish::SigningOptions::kDefaultValidDays) * 86400;
  signing.keyFile = sign.keyFile;
  signing.allowPastExpiry = sign.allowPastExpiry;
  signing.sequence = sign.sequence;
  signing.forceSequence = sign.forceSequence;
  line.signing = signing;
}

// A secret key below the publishing root would be served to anyone who asks.
void CheckKeyOutsideRoot(const CommandLine& line, const fs::path& root) {
  if (!line.signing) return;
  try {
    publish::ManifestSigner(*line.signing).CheckKeyOutsideRoot(root);
  } catch (const publish::PublishException& e) {
    throw UsageError(std::string("--sign: ") + e.what());
  }
}

std::vector<Option> OptionsFor(Command command) {
  std::vector<Option> options;
  const auto append = [&options](std::vector<Option> more) {
    for (auto& option : more) options.push_back(std::move(option));
  };
  switch (command) {
    case Command::Publish:
      options = {
          {"--root", "ROOT", "publishing root served by the manifest host and the nodes",
           [](CommandLine& c, const std::string& v) { c.publish.root = v; }},
          {"--partner", "P", "partner id",
           [](CommandLine& c, const std::string& v) { c.publish.partnerId = v; }},
          {"--package", "ID", "package id",
           [](CommandLine& c, const std::string& v) { c.publish.packageId = v; }},
          {"--version", "V", "version id",
           [](CommandLine& c, const std::string& v) { c.publish.versionId = v; }},
          {"--name", "NAME", "display name (default: the package id)",
           [](CommandLine& c, const std::string& v) {
             RequireValue("--name", v);
             c.publish.name = v;
           }},
          {"--run", "RELPATH", "the package's program, a file path inside SRC_DIR",
           [](CommandLine& c, const std::string& v) {
             RequireValue("--run", v);
             c.publish.run = v;
           }},
          {"--chunk-size", "BYTES", "chunk size, e.g. 65536, 64K, 1M (default 1M)",
           [](CommandLine& c, const std::string& v) { c.publish.chunkSize = ParseChunkSize(v); }},
          {"--policy", "None|Whitelist|Blacklist", "country rule",
           [](CommandLine& c, const std::string& v) {
             if (v == "None") {
               c.publish.policy = GeofencePolicy::None;
             } else if (v == "Whitelist") {
               c.publish.policy = GeofencePolicy::Whitelist;
             } else if (v == "Blacklist") {
               c.publish.policy = GeofencePolicy::Blacklist;
             } else {
               throw UsageError("--policy must be None, Whitelist or Blacklist (got " + Quote(v) +
                                ")");
             }
           }},
          {"--countries", "CC,CC,...", "country codes of the rule",
           [](CommandLine& c, const std::string& v) {
             c.publish.countryCodes.clear();
             size_t start = 0;
             while (true) {
               const size_t comma = v.find(',', start);
               c.publish.countryCodes.push_back(v.substr(start, comma - start));
               if (comma == std::string::npos) break;
               start = comma + 1;
             }
           }},
          {"--inactive", nullptr, "mark the package inactive",
           [](CommandLine& c, const std::string&) { c.publish.active = false; }},
          {"--no-current", nullptr, "do not make this version the current one",
           [](CommandLine& c, const std::string&) { c.publish.writeCurrent = false; }},
          {"--replace", nullptr, "publish again over an existing version",
           [](CommandLine& c, const std::string&) { c.publish.replace = true; }},
          {"--link", nullptr,
           "hard-link the files instead of copying them (no space used, but later edits of a "
           "source file change the published version)",
           [](CommandLine& c, const std::string&) {
             c.publish.placement = publish::FilePlacement::Link;
           }},
          {"--quiet", nullptr, "no summary",
           [](CommandLine& c, const std::string&) { c.engine.quiet = true; }},
      };
      append(SigningOptionList(false));
      break;
    case Command::PublishNodes:
      options = {
          {"--root", "ROOT", "publishing root served by the manifest host",
           [](CommandLine& c, const std::string& v) { c.nodesRoot = v; }},
          {"--partner", "P", "partner id",
           [](CommandLine& c, const std::string& v) { c.nodesPartnerId = v; }},
          {"--node", "ID,HOST[:PORT][,PATH[,WEIGHT]]",
           "a download node (repeat for each); PATH defaults to /packages/, WEIGHT to 1",
           [](CommandLine& c, const std::string& v) {
             try {
               c.nodes.push_back(publish::ParseNodeSpec(v));
             } catch (const publish::PublishException& e) {
               throw UsageError(std::string("--node: ") + e.what());
             }
           }},
          {"--quiet", nullptr, "no summary",
           [](CommandLine& c, const std::string&) { c.engine.quiet = true; }},
      };
      append(SigningOptionList(false));
      break;
    case Command::Keygen:
      options = {
          {"--out", "NAME", "write NAME.key and NAME.pub (neither may exist)",
           [](CommandLine& c, const std::string& v) {
             RequireValue("--out", v);
             c.keygenOut = v;
           }},
          QuietOption(),
      };
      break;
    case Command::Sign:
      options = {
          {"--root", "ROOT", "publishing root served by the manifest host",
           [](CommandLine& c, const std::string& v) { c.sign.root = v; }},
          {"--partner", "P", "partner id",
           [](CommandLine& c, const std::string& v) { c.sign.partnerId = v; }},
          {"--package", "ID",
           "sign the package's current version (without it: the partner's node list)",
           [](CommandLine& c, const std::string& v) { c.sign.packageId = v; }},
          {"--version", "V", "sign this version of the package instead of the current one",
           [](CommandLine& c, const std::string& v) { c.sign.versionId = v; }},
          {"--renew-before", "DURATION",
           "re-sign every statement below ROOT (of --partner and --package, when given) that "
           "expires within DURATION (7d, 12h, 30m...), the expired ones included; for cron",
           [](CommandLine& c, const std::string& v) {
             c.sign.renewBeforeSeconds = ParseDuration("--renew-before", v);
           }},
      };
      append(SigningOptionList(true));
      options.push_back(QuietOption());
      break;
    case Command::Promote:
      options = {
          {"--root", "ROOT", "publishing root served by the manifest host",
           [](CommandLine& c, const std::string& v) { c.sign.root = v; }},
          {"--partner", "P", "partner id",
           [](CommandLine& c, const std::string& v) { c.sign.partnerId = v; }},
          {"--package", "ID", "package id",
           [](CommandLine& c, const std::string& v) { c.sign.packageId = v; }},
          {"--version", "V", "the published version to make current",
           [](CommandLine& c, const std::string& v) { c.sign.versionId = v; }},
      };
      append(SigningOptionList(true));
      options.push_back(QuietOption());
      break;
    case Command::Get:
      options = PackageOptionList();
      options.push_back(RetriesOption());
      options.push_back(KeepRecordOption());
      options.push_back(WaitOption(true));
      append(EngineOptionList(true));
      break;
    case Command::Verify:
      options = PackageOptionList();
      options.push_back(RetriesOption());
      options.push_back(WaitOption(false));
      append(EngineOptionList(false));
      break;
    case Command::Transfers:
      options = {QuietOption()};
      break;
    case Command::RotateKey:
      options = {
          {"--root", "ROOT", "publishing root served by the manifest host",
           [](CommandLine& c, const std::string& v) { c.rotate.root = v; }},
          {"--partner", "P", "partner id",
           [](CommandLine& c, const std::string& v) { c.rotate.partnerId = v; }},
          {"--old", "OLD.key", "sign as the signing key in force (a planned rotation)",
           [](CommandLine& c, const std::string& v) { c.rotate.oldKeyFile = v; }},
          {"--recovery", "RECOVERY.key", "sign as a recovery key (a leaked or lost key)",
           [](CommandLine& c, const std::string& v) { c.rotate.recoveryKeyFile = v; }},
          {"--new", "NEW.key",
           "the signing key from now on (its .key or .pub file; repeatable)",
           [](CommandLine& c, const std::string& v) { c.rotate.newKeyFiles.push_back(v); }},
          {"--revoke", "KEY.pub", "revoke this key (repeatable; with --recovery)",
           [](CommandLine& c, const std::string& v) {
             try {
               c.rotate.revokedKeyIds.push_back(trust::PublicKey::Load(v).KeyId());
             } catch (const trust::TrustException& e) {
               throw UsageError(std::string("--revoke: ") + e.what());
             }
           }},
          {"--valid-for", "DAYS", "the statement expires after DAYS days (1 to 36500, default 365)",
           [](CommandLine& c, const std::string& v) {
             c.rotate.validForDays = ParseInteger("--valid-for", v, 1, 36500);
           }},
          {"--expires", "YYYY-MM-DDTHH:MM:SSZ", "the statement expires at this UTC time",
           [](CommandLine& c, const std::string& v) {
             int64_t when = 0;
             if (!trust::ParseUtcTime(v, when)) {
               throw UsageError("--expires must be a UTC time such as 2030-01-31T12:00:00Z (got " +
                                Quote(v) + ")");
             }
             c.rotate.expires = when;
           }},
          {"--sequence", "N",
           "the statement's sequence (default: one more than the published statement's)",
           [](CommandLine& c, const std::string& v) {
             c.rotate.sequence = static_cast<uint64_t>(
                 ParseInteger("--sequence", v, 1, std::numeric_limits<int64_t>::max()));
           }},
          QuietOption(),
      };
      break;
    case Command::Resume:
      options = {RetriesOption(), KeepRecordOption(), WaitOption(true)};
      append(EngineOptionList(true));
      break;
    case Command::Cancel:
      options = {{"--delete-files", nullptr,
                  "also delete the files the transfer wrote (those its journal names and that "
                  "are still the same files)",
                  [](CommandLine& c, const std::string&) { c.transfer.deleteFiles = true; }},
                 WaitOption(true), QuietOption()};
      break;
    default:
      break;
  }
  return options;
}

bool IsTransferId(const std::string& id) {
  if (id.size() != 32) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void Validate(CommandLine& line, const std::vector<std::string>& positionals) {
  switch (line.command) {
    case Command::Publish: {
      publish::PackagePublishOptions& p = line.publish;
      p.sourceFolder = positionals[0];
      RequireValue("--root", p.root.string());
      RequireValue("--partner", p.partnerId);
      RequireValue("--package", p.packageId);
      RequireValue("--version", p.versionId);
      try {
        publish::PackagePublisher::CheckOptions(p);
      } catch (const publish::PublishException& e) {
        throw UsageError(e.what());
      }
      std::error_code ec;
      if (!fs::is_directory(p.sourceFolder, ec)) {
        throw UsageError("source " + Quote(positionals[0]) +
                         (fs::exists(p.sourceFolder, ec) ? " is not a folder" : " does not exist"));
      }
      CheckWritableFolder("--root", p.root.string());
      ValidateSigning(line, false);
      CheckKeyOutsideRoot(line, p.root);
      p.signing = line.signing;
      break;
    }
    case Command::PublishNodes:
      RequireValue("--root", line.nodesRoot.string());
      RequireValue("--partner", line.nodesPartnerId);
      CheckIdentifier("--partner", line.nodesPartnerId);
      if (line.nodes.empty()) throw UsageError("at least one --node is needed");
      CheckWritableFolder("--root", line.nodesRoot.string());
      ValidateSigning(line, false);
      CheckKeyOutsideRoot(line, line.nodesRoot);
      break;
    case Command::Keygen: {
      RequireValue("--out", line.keygenOut.string());
      std::error_code ec;
      const fs::path parent = fs::absolute(line.keygenOut, ec).parent_path();
      if (!fs::is_directory(parent, ec)) {
        throw UsageError("--out " + Quote(line.keygenOut.string()) + ": folder " +
                         Quote(parent.string()) + " does not exist");
      }
      for (const fs::path& file :
           {trust::SecretKeyPath(line.keygenOut), trust::PublicKeyPath(line.keygenOut)}) {
        if (fs::exists(fs::symlink_status(file, ec))) {
          throw UsageError("--out: " + Quote(file.string()) + " exists; keys are never replaced");
        }
      }
      break;
    }
    case Command::Sign:
    case Command::Promote: {
      SignOptions& s = line.sign;
      const bool promote = line.command == Command::Promote;
      RequireValue("--root", s.root.string());
      // A renewal goes through every partner unless told one.
      if (!s.renewBeforeSeconds || !s.partnerId.empty()) {
        RequireValue("--partner", s.partnerId);
        CheckIdentifier("--partner", s.partnerId);
      }
      if (promote) RequireValue("--package", s.packageId);
      if (!s.packageId.empty()) CheckIdentifier("--package", s.packageId);
      if (promote) RequireValue("--version", s.versionId);
      if (!s.versionId.empty()) {
        if (s.packageId.empty()) throw UsageError("--version needs --package");
        CheckIdentifier("--version", s.versionId);
      }
      if (promote && s.versionId == "current") {
        throw UsageError("--version: give the version to make current, not \"current\"");
      }
      if (s.renewBeforeSeconds) {
        if (!s.versionId.empty()) {
          throw UsageError("--renew-before takes --partner and --package, not --version");
        }
        if (s.sequence) {
          throw UsageError(
              "--renew-before gives each statement its own next sequence; drop --sequence");
        }
      }
      std::error_code ec;
      if (!fs::is_directory(s.root, ec)) {
        throw UsageError("--root " + Quote(s.root.string()) + " is not a folder");
      }
      ValidateSigning(line, true);
      const int64_t now = static_cast<int64_t>(std::time(nullptr));
      if (s.renewBeforeSeconds && line.signing->expires <= now + *s.renewBeforeSeconds) {
        throw UsageError(
            "the renewed statements would expire within --renew-before and be due again at "
            "once; sign them for longer (--valid-for, --expires)");
      }
      CheckKeyOutsideRoot(line, s.root);
      break;
    }
    case Command::Get:
    case Command::Verify:
      // PARTNER and PACKAGE are positional; the named forms stay for older scripts.
      if (positionals.size() >= 1) line.transfer.partnerId = positionals[0];
      if (positionals.size() >= 2) line.transfer.packageId = positionals[1];
      if (line.transfer.partnerId.empty()) {
        throw UsageError(std::string("missing PARTNER; usage: kiv ") + CommandName(line.command) +
                         " PARTNER PACKAGE --dest DIR");
      }
      if (line.transfer.packageId.empty()) {
        throw UsageError(std::string("missing PACKAGE; usage: kiv ") + CommandName(line.command) +
                         " PARTNER PACKAGE --dest DIR");
      }
      RequireValue("--dest", line.transfer.destination);
      CheckIdentifier("--partner", line.transfer.partnerId);
      CheckIdentifier("--package", line.transfer.packageId);
      if (line.transfer.versionId != "?") CheckIdentifier("--version", line.transfer.versionId);
      if (line.command == Command::Get) {
        CheckWritableFolder("--dest", line.transfer.destination);
      } else {
        // A verification only reads: the folder must exist, writable or not.
        std::error_code ec;
        const fs::file_status status = fs::status(line.transfer.destination, ec);
        if (fs::exists(status) && !fs::is_directory(status)) {
          throw UsageError("--dest " + Quote(line.transfer.destination) + " is not a folder");
        }
        if (!fs::is_directory(status)) {
          throw UsageError("--dest " + Quote(line.transfer.destination) + " does not exist");
        }
      }
      break;
    case Command::RotateKey: {
      RotateKeyOptions& r = line.rotate;
      RequireValue("--root", r.root.string());
      RequireValue("--partner", r.partnerId);
      CheckIdentifier("--partner", r.partnerId);
      if (r.oldKeyFile.empty() == r.recoveryKeyFile.empty()) {
        throw UsageError("give either --old or --recovery");
      }
      if (r.newKeyFiles.empty()) throw UsageError("at least one --new is needed");
      if (!r.revokedKeyIds.empty() && r.recoveryKeyFile.empty()) {
        throw UsageError("--revoke needs --recovery (a planned rotation replaces the old key)");
      }
      if (r.validForDays && r.expires) {
        throw UsageError("give either --valid-for or --expires, not both");
      }
      std::error_code ec;
      if (!fs::is_directory(r.root, ec)) {
        throw UsageError("--root " + Quote(r.root.string()) + " is not a folder");
      }
      break;
    }
    case Command::Resume:
    case Command::Cancel:
      line.transfer.transferId = positionals[0];
      if (!IsTransferId(line.transfer.transferId)) {
        throw UsageError("transfer id " + Quote(line.transfer.transferId) +
                         " is not 32 lowercase hexadecimal digits");
      }
      break;
    default:
      break;
  }
}

}  // namespace

void EngineOptions::ApplyTo(EngineSettings& settings) const {
  if (manifestHost) settings.manifestHost = *manifestHost;
  if (geolocationUrl) settings.geolocationUrl = *geolocationUrl;
  if (analyticsTransfersUrl) settings.analyticsTransfersUrl = *analyticsTransfersUrl;
  if (analyticsEventsUrl) settings.analyticsEventsUrl = *analyticsEventsUrl;
  if (logLevel) settings.logLevel = *logLevel;
  if (threads) {
    settings.transferThreads = *threads;
    settings.maxRunningWorks = *threads;
    settings.parallelCapacity = *threads;
  }
  if (sync) settings.syncFiles = true;
  settings.optimizer = optimizer;
  if (requestsPerNode) settings.requestsPerNode = *requestsPerNode;
  if (requestsInFlight) settings.requestsInFlight = *requestsInFlight;
  if (requestStallSeconds) settings.requestStallSeconds = *requestStallSeconds;
  if (manifestFetchBudgetSeconds) settings.manifestFetchBudgetSeconds = *manifestFetchBudgetSeconds;
  if (caFile) settings.caFile = *caFile;
  if (!trustedKeys.empty()) {
    settings.trustedKeys = trustedKeys;
    settings.recoveryKeys = recoveryKeys;
    settings.sequenceStateFolder = stateFolder ? *stateFolder : DefaultStateFolder();
  }
}

std::string DefaultStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state && std::filesystem::path(state).is_absolute()) {
    return (std::filesystem::path(state) / "kiv").string();
  }
  const char* home = std::getenv("HOME");
  if (home && *home) return (std::filesystem::path(home) / ".local" / "state" / "kiv").string();
  // No HOME (a service, a cron job, env -i): the user's home from the password database, so that
  // the accepted sequences are kept all the same.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return (std::filesystem::path(found->pw_dir) / ".local" / "state" / "kiv").string();
  }
  return {};
}

namespace {

// The exit statuses a command can end with.
std::string ExitStatusText(Command command) {
  std::string text =
      "Exit status:\n"
      "  0    done\n"
      "  1    failed (the error, its reason and the work log's path on standard error)\n";
  switch (command) {
    case Command::None:
    case Command::Get:
    case Command::Verify:
    case Command::Resume:
    case Command::Cancel:
      text += "       or refused: another transfer holds the destination (see --wait)\n";
      break;
    default:
      break;
  }
  text += command == Command::Resume
              ? "  2    bad command line, or a transfer that cannot go on as it was started (its\n"
                "       keys would change, or what was kept of them cannot be read); one line,\n"
                "       nothing was written\n"
          : command == Command::Publish || command == Command::PublishNodes ||
                  command == Command::Sign || command == Command::Promote
              ? "  2    bad command line, unusable folder or refused input (a --sequence not\n"
                "       above the highest signed, a secret key inside ROOT, an expiry in the\n"
                "       past); one line, nothing was written\n"
              : "  2    bad command line or unusable folder (one line; nothing was written)\n";
  switch (command) {
    case Command::None:
    case Command::Get:
    case Command::Verify:
    case Command::Resume:
      text += "  130  interrupted (Ctrl-C); a transfer keeps its record, kiv resume goes on\n";
      break;
    case Command::Cancel:
      text += "  130  interrupted (Ctrl-C) before the removal finished; run it again\n";
      break;
    default:
      text += "  130  interrupted (Ctrl-C)\n";
      break;
  }
  return text;
}

}  // namespace

const char* CommandName(Command command) {
  if (command == Command::Version) return "--version";
  const CommandInfo* info = FindCommand(command);
  return info ? info->name : "kiv";
}

std::string UsageText(Command command) {
  const CommandInfo* info = FindCommand(command);
  if (info == nullptr) {
    std::string text =
        "Usage: kiv COMMAND [OPTIONS]\n"
        "       kiv --version\n"
        "\nCommands:\n";
    for (const auto& c : kCommands) {
      std::string name = c.name;
      name.resize(15, ' ');
      text += "  " + name + c.summary + "\n";
    }
    text += "\nkiv COMMAND --help shows a command's options.\n" + ExitStatusText(Command::None);
    return text;
  }
  std::string text = std::string("Usage: kiv ") + info->name + " " + info->synopsis + "\n" +
                     info->summary + "\n\nOptions:\n";
  for (const Option& option : OptionsFor(command)) {
    std::string left = option.name;
    if (option.valueName) left += std::string(" ") + option.valueName;
    if (left.size() < 34) left.resize(34, ' ');
    text += "  " + left + " " + option.help + "\n";
  }
  text += "  --help                             this text\n";
  text += "\n" + ExitStatusText(command);
  return text;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  // "kiv" alone is a request for the overview.
  if (arguments.empty()) {
    line.help = true;
    return line;
  }
  const std::string& first = arguments[0];
  if (first == "--help" || first == "-h" || first == "help") {
    line.help = true;
    return line;
  }
  if (first == "--version") {
    if (arguments.size() > 1) throw UsageError("kiv: --version takes no arguments");
    line.command = Command::Version;
    return line;
  }
  for (const auto& info : kCommands) {
    if (first == info.name) line.command = info.command;
  }
  if (line.command == Command::None) {
    if (!first.empty() && first[0] == '-') {
      throw UsageError("kiv: unknown option " + Quote(first) +
                       " before the command; see kiv --help");
    }
    throw UsageError("kiv: unknown command " + Quote(first) + "; see kiv --help");
  }
  const CommandInfo& info = *FindCommand(line.command);
  const std::string prefix = std::string("kiv ") + info.name + ": ";

  // --help wins over everything else on the line, so a half-typed command can ask for help.
  for (size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
    if (arguments[i] == "--help" || arguments[i] == "-h") {
      line.help = true;
      return line;
    }
  }

  try {
    const std::vector<Option> options = OptionsFor(line.command);
    std::vector<std::string> positionals;
    bool onlyPositionals = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      if (onlyPositionals || argument.empty() || argument[0] != '-' || argument == "-") {
        positionals.push_back(argument);
        continue;
      }
      if (argument == "--") {
        onlyPositionals = true;
        continue;
      }
      const size_t equals = argument.find('=');
      const std::string name = argument.substr(0, equals);
      const Option* option = nullptr;
      for (const Option& candidate : options) {
        if (name == candidate.name) option = &candidate;
      }
      if (option == nullptr) throw UsageError("unknown option " + Quote(name));
      std::string value;
      if (option->valueName == nullptr) {
        if (equals != std::string::npos) throw UsageError(name + " takes no value");
      } else if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        throw UsageError(name + " needs a value (" + option->valueName + ")");
      }
      option->apply(line, value);
    }
    if (static_cast<int>(positionals.size()) < info.minPositionals) {
      throw UsageError(std::string("missing ") +
                       (line.command == Command::Publish ? "SRC_DIR" : "transfer ID") +
                       "; usage: kiv " + info.name + " " + info.synopsis);
    }
    if (static_cast<int>(positionals.size()) > info.maxPositionals) {
      throw UsageError("unexpected argument " + Quote(positionals[info.maxPositionals]));
    }
    Validate(line, positionals);
  } catch (const UsageError& e) {
    throw UsageError(prefix + e.what());
  }
  return line;
}

}  // namespace kiv::cli
