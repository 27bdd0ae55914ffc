// The options each kiv command takes: names, help texts, value checks and configuration keys.
#include "option_table.h"

#include <set>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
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

namespace fs = std::filesystem;
using publish::Printable;

namespace {

// Each entry pairs a command with the word typed for it, its usage line and a one-line summary;
// the two trailing numbers agree with the positional words each usage line shows (one SRC_DIR for
// publish, one ID for resume and cancel, up to PARTNER and PACKAGE for get and verify, where
// --partner and --package may stand in). Command::Version and Command::None have no entry, so a
// lookup of either finds nothing and the config key scan below never visits them.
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
    {Command::Config, "config", "[options]",
     "Show the settings kiv uses, and where each comes from (an option, a KIV_ variable, a "
     "configuration file, or kiv itself).",
     0, 0},
    {Command::RotateKey, "rotate-key",
     "--root ROOT --partner P (--old OLD.key | --recovery RECOVERY.key) --new NEW.key "
     "[options]",
     "Publish a partner's key statement: the signing key moves to NEW (a planned rotation "
     "signed by the old key, or a recovery signed by a recovery key).",
     0, 0},
};


}  // namespace

// The span views the static array itself, so it stays valid for the whole run and lists the
// commands in the order written above.
std::span<const CommandInfo> Commands() { return kCommands; }

// A linear scan is enough for a dozen entries.
const CommandInfo* FindCommand(Command command) {
  for (const auto& info : kCommands) {
    if (info.command == command) return &info;
  }
  // Reached for Command::None and Command::Version, which kCommands leaves out; callers must check
  // for null.
  return nullptr;
}

// Every usage error below shows the user's value through this, passed through publish::Printable
// and wrapped in double quotes, so a value with spaces or odd bytes stays readable and visibly
// bounded in the message.
std::string Quote(const std::string& text) { return "\"" + Printable(text) + "\""; }

// Used for every whole-number option, with the bounds doubling as the range shown in the error
// text.
int64_t ParseInteger(const std::string& option, const std::string& text, int64_t min, int64_t max) {
  int64_t value = 0;
  // std::from_chars accepts an optional leading minus but no plus sign and no spaces, so "+5" and
  // " 5" are refused; a number beyond int64_t gives result_out_of_range rather than a clipped
  // value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: for "12x" the parse stops at 'x', so end is short of the
  // string's end and "12x" is a usage error instead of 12.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    throw UsageError(option + " must be a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + " (got " + Quote(text) + ")");
  }
  // Callers narrow this to int32_t or uint32_t; the min and max they pass keep the cast lossless.
  return value;
}

namespace {

// Bytes, optionally with a binary suffix: 65536, 64K, 1M.
uint32_t ParseChunkSize(const std::string& text) {
  // A working copy, because a recognised suffix is popped before the digits are parsed.
  std::string digits = text;
  uint64_t unit = 1;
  if (!digits.empty()) {
    // Only K, M and G in either case count as suffixes; any other last character stays part of the
    // digits and then fails the parse, so "64B" is refused.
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
    // Popping only when a suffix was found leaves "65536" whole; "K" alone becomes empty and is
    // refused below.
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
  // The check above guarantees the product fits in 32 bits, e.g. "64K" gives 64 * 1024 = 65536.
  return static_cast<uint32_t>(value * unit);
}

// A byte count with an optional binary suffix (K, M, G), from 4096 to 2^40.
uint64_t ParseByteCount(const std::string& option, const std::string& text) {
  std::string digits = text;
  uint64_t unit = 1;
  if (!digits.empty()) {
    // Upper-casing the last character makes the suffix case-insensitive with one comparison per
    // unit, instead of the paired cases ParseChunkSize uses.
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
    unit = last == 'K' ? 1ull << 10 : last == 'M' ? 1ull << 20 : last == 'G' ? 1ull << 30 : 1;
    if (unit != 1) digits.pop_back();
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The upper bound is 2^40 bytes; T is not a suffix, so "1024G" is how to reach it (1024 is
  // exactly 2^40 / 2^30).
  constexpr uint64_t kMax = 1ull << 40;
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value > kMax / unit || value * unit < 4096) {
    throw UsageError(option + " must be from 4096 bytes to 1T, optionally with K, M or G (got " +
                     Quote(text) + ")");
  }
  return value * unit;
}

// A span of time for --renew-before: a whole number and a unit, "7d", "12h", "30m" or "90s".
int64_t ParseDuration(const std::string& option, const std::string& text) {
  // 36500 days in seconds, the ceiling for --renew-before.
  constexpr int64_t kMaxSeconds = 36500ll * 86400;
  int64_t unit = 0;
  if (!text.empty()) {
    // Units are lower-case only: "7D" leaves unit at 0 and is refused, and a bare number such as
    // "90" is refused too because its last character is a digit.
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
  // The parse stops short of the unit letter; for empty text end equals the start, and the unit
  // test refuses it anyway.
  const char* end = text.data() + (text.empty() ? 0 : text.size() - 1);
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // stop must reach the unit letter, so "1.5h" (parse stops at '.') is refused; the size test
  // refuses a lone "d", and the quotient test keeps value * unit within 36500 days and free of
  // overflow: "36500d" passes, "36501d" does not. Zero and negative spans are refused.
  if (unit == 0 || text.size() < 2 || error != std::errc() || stop != end || value < 1 ||
      value > kMaxSeconds / unit) {
    throw UsageError(option +
                     " must be a whole number of days, hours, minutes or seconds such as 7d, 12h, "
                     "30m or 90s, at most 36500d (got " +
                     Quote(text) + ")");
  }
  // For "7d" this is 7 * 86400 = 604800 seconds.
  return value * unit;
}


}  // namespace

// For values that may be free-form but not empty; only emptiness is checked, so a value of spaces
// passes.
void RequireValue(const char* what, const std::string& value) {
  if (value.empty()) throw UsageError(std::string(what) + " is missing");
}

void CheckIdentifier(const char* option, const std::string& value) {
  // publish::IdentifierProblem returns an empty string for an acceptable identifier and otherwise
  // the reason, which is appended to the option and its quoted value to form the message.
  if (std::string problem = publish::IdentifierProblem(value); !problem.empty()) {
    throw UsageError(std::string(option) + " " + Quote(value) + " " + problem);
  }
}

namespace {

// Same pattern as CheckIdentifier, with publish::UrlProblem supplying the reason.
void CheckUrl(const char* option, const std::string& value) {
  if (std::string problem = publish::UrlProblem(value); !problem.empty()) {
    throw UsageError(std::string(option) + " " + Quote(value) + " " + problem);
  }
}

// The absolute path of a regular file that can be read; a usage error otherwise.
std::string ReadableFile(const char* option, const std::string& path) {
  std::error_code ec;
  // Relative paths are resolved against the current directory now, so the stored path keeps naming
  // the same file if the directory later changes.
  const fs::path absolute = fs::absolute(path, ec);
  // std::filesystem::is_regular_file follows symbolic links, so a link to a regular file is
  // accepted; a missing path or a directory gets the same "is not a file" message.
  if (ec || !fs::is_regular_file(absolute, ec)) {
    throw UsageError(std::string(option) + " " + Quote(path) + " is not a file");
  }
  // A regular file can still be unreadable; access asks the system about read permission so the
  // user hears of it at parse time rather than midway through a run.
  if (access(absolute.c_str(), R_OK) != 0) {
    // errno is saved before the message strings are built, since that work could change it.
    const int error = errno;
    throw UsageError(std::string(option) + " " + Quote(path) + " cannot be read: " +
                     std::strerror(error));
  }
  // Normalising removes "." and ".." parts, so "certs/../ca.pem" run from /home/u is stored as
  // /home/u/ca.pem.
  return absolute.lexically_normal().string();
}

// Like every flag in this table it has a null value name and a setter that ignores its argument.
Option QuietOption() {
  return {"--quiet", nullptr, "no progress or summary output (also -q)",
          [](CommandLine& c, const std::string&) { c.engine.quiet = true; }};
}

// The options of the commands that run the engine; writes: the command downloads, so the
// analytics endpoints and --sync apply (a verification posts nothing and writes nothing).
std::vector<Option> EngineOptionList(bool writes) {
  // The common options come first, so help lists them before the download-only ones appended
  // below.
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
      {"--log-level", "N",
       "which events the work log keeps, a bit mask: 1 transfer events, 2 steps that failed, 4 "
       "retries, 8 steps that succeeded, 16 important events; -9 (the default) keeps all but 8, "
       "0 writes no log",
       [](CommandLine& c, const std::string& v) {
         // The full int32_t range is accepted because the value is a bit mask whose default, -9,
         // is negative.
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
         // The two chooser names are matched exactly and case-sensitively; anything else stops
         // parsing.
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
         // Zero means no limit here, as the help text says, so 0 is inside the accepted range.
         c.engine.manifestFetchBudgetSeconds =
             static_cast<int32_t>(ParseInteger("--manifest-budget", v, 0, 86400));
       }},
      {"--optimizer-seed", "N",
       "seed of the node chooser's random choices, 0 to 4294967295, so that a run repeats them "
       "(default: a fresh one each run)",
       [](CommandLine& c, const std::string& v) {
         // The range 0 to UINT32_MAX fits inside int64_t, so ParseInteger can check it before the
         // narrowing cast.
         c.engine.optimizerSeed =
             static_cast<uint32_t>(ParseInteger("--optimizer-seed", v, 0, UINT32_MAX));
       }},
      {"--trusted-key", "FILE",
       "use only manifests signed by this publisher key (a .pub file; repeatable)",
       [](CommandLine& c, const std::string& v) {
         // The key file is read and checked while the command line is parsed, and only its
         // one-line form is kept; a trust failure is turned into a usage error so the command
         // stops with usage status rather than as a refused statement.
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
         // Refusing an empty value first keeps "" from resolving to the current directory.
         RequireValue("--state-dir", v);
         std::error_code ec;
         // The folder is made absolute and normalised now, like the files above, so later
         // directory changes do not move it.
         c.engine.stateFolder = fs::absolute(v, ec).lexically_normal().string();
         if (ec) throw UsageError("--state-dir " + Quote(v) + ": " + ec.message());
       }},
      {"--log-runs-kept", "N", "work logs kept: the newest N runs' (1 to 100000, default 50)",
       [](CommandLine& c, const std::string& v) {
         c.engine.logRunsKept = static_cast<int32_t>(ParseInteger("--log-runs-kept", v, 1, 100000));
       }},
      {"--log-bytes-kept", "BYTES",
       "work logs kept: no more than BYTES in all (4096 to 2^40, default 64M; K, M, G allowed)",
       [](CommandLine& c, const std::string& v) {
         // The cast cannot lose anything, since ParseByteCount returns at most 2^40.
         c.engine.logBytesKept = static_cast<int64_t>(ParseByteCount("--log-bytes-kept", v));
       }},
      {"--config", "FILE",
       "read this configuration file instead of ~/.config/kiv/config and /etc/kiv/config",
       [](CommandLine& c, const std::string& v) { c.engine.configFile = v; }},
      QuietOption(),
  };
  // verify stops here, so the analytics endpoints, --no-analytics and --sync are not options of
  // verify at all and cannot be given to it.
  if (!writes) return options;
  // Options for commands that download and write files: get, resume and config receive them.
  std::vector<Option> more = {
      {"--analytics-transfers-url", "URL",
       "post each transfer's analytics record here (kiv posts no analytics without it)",
       [](CommandLine& c, const std::string& v) {
         CheckUrl("--analytics-transfers-url", v);
         c.engine.analyticsTransfersUrl = v;
       }},
      {"--analytics-events-url", "URL",
       "post the transfers' analytics events here (kiv posts no analytics without it)",
       [](CommandLine& c, const std::string& v) {
         CheckUrl("--analytics-events-url", v);
         c.engine.analyticsEventsUrl = v;
       }},
      {"--no-analytics", nullptr, "post no analytics, even to an endpoint configured",
       [](CommandLine& c, const std::string&) { c.engine.noAnalytics = true; }},
      {"--sync", nullptr, "flush each file to disk before its transfer completes",
       [](CommandLine& c, const std::string&) { c.engine.sync = true; }},
  };
  // Moving appends the download-only options after the common ones without copying their setters.
  for (auto& option : more) options.push_back(std::move(option));
  return options;
}

// The setters store the values as typed; any check of these fields happens after parsing, not
// here.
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

// Shared by get and resume, which both run a transfer that may leave a record.
Option KeepRecordOption() {
  return {"--keep-record", nullptr,
          "keep the transfer's record when it completes or fails for good (it is always kept "
          "when interrupted or still waiting to retry)",
          [](CommandLine& c, const std::string&) { c.transfer.keepRecord = true; }};
}

// One transfer per destination: a command that finds another get, resume, cancel (or, for the
// writers, a verification) at work on its destination refuses with status 1 unless told to wait.
Option WaitOption(bool writes) {
  // The flag's effect is the same either way; writes only changes the help text, because a writer
  // also waits for a verification while a verification waits only for a writer.
  return {"--wait", nullptr,
          writes ? "wait for another transfer or verification using the destination to end "
                   "(default: refuse at once, status 1)"
                 : "wait for a transfer writing to the destination to end (default: refuse at "
                   "once, status 1)",
          [](CommandLine& c, const std::string&) { c.transfer.wait = true; }};
}

// The delays in the help text double from 1 second; this setter only bounds the count to 0 to
// 1000.
Option RetriesOption() {
  return {"--retries", "N",
          "retries of a retryable error, after 1, 2, 4... s (0 to 1000, default 3)",
          [](CommandLine& c, const std::string& v) {
            c.transfer.retries = static_cast<int32_t>(ParseInteger("--retries", v, 0, 1000));
          }};
}

// --sign and what goes with it; required names --sign as needed rather than optional.
std::vector<Option> SigningOptionList(bool required) {
  // publish and publish-nodes pass false, sign and promote pass true; the option set is the same,
  // only the --sign help text differs.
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
         // validForDays and expires are separate fields; this setter does not clear expires, so
         // how the two combine is decided after parsing.
         c.sign.validForDays = ParseInteger("--valid-for", v, 1, 36500);
       }},
      {"--expires", "YYYY-MM-DDTHH:MM:SSZ",
       "the statements expire at this UTC time, which must be in the future",
       [](CommandLine& c, const std::string& v) {
         int64_t when = 0;
         // trust::ParseUtcTime fills when with the parsed time and returns false for text that
         // does not match the format, which becomes a usage error; no check against the current
         // time is made here.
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
         // The upper bound is int64_t's maximum because ParseInteger works in int64_t; the result
         // is stored unsigned, and 0 is refused since sequences start at 1.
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


}  // namespace

// Builds a fresh vector for each call, so callers may mutate or move the options without affecting
// another call.
std::vector<Option> OptionsFor(Command command) {
  std::vector<Option> options;
  // Appends by moving each element, the same idiom as the end of EngineOptionList.
  const auto append = [&options](std::vector<Option> more) {
    for (auto& option : more) options.push_back(std::move(option));
  };
  switch (command) {
    case Command::Publish:
      // publish writes into c.publish and has its own --quiet, whose help says only "no summary",
      // instead of QuietOption.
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
             // Clearing first means a later --countries replaces an earlier one instead of adding
             // to it.
             c.publish.countryCodes.clear();
             size_t start = 0;
             while (true) {
               const size_t comma = v.find(',', start);
               // At the last field comma is npos, and npos - start exceeds the remaining length,
               // which substr clamps to the rest of the string. Empty fields are kept: "DE,,FR"
               // gives "DE", "" and "FR", and an empty value gives one empty code.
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
          {"--quiet", nullptr, "no summary (also -q)",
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
               // publish::ParseNodeSpec reports a malformed spec as a PublishException; rewrapping
               // it as a usage error gives it usage status 2 instead of the publish failure status
               // 1.
               c.nodes.push_back(publish::ParseNodeSpec(v));
             } catch (const publish::PublishException& e) {
               throw UsageError(std::string("--node: ") + e.what());
             }
           }},
          {"--quiet", nullptr, "no summary (also -q)",
           [](CommandLine& c, const std::string&) { c.engine.quiet = true; }},
      };
      // publish-nodes, like publish, takes the signing options with --sign optional.
      append(SigningOptionList(false));
      break;
    case Command::Keygen:
      options = {
          {"--out", "NAME", "write NAME.key and NAME.pub (neither may exist)",
           [](CommandLine& c, const std::string& v) {
             // Refuses an empty NAME, which would otherwise name the files ".key" and ".pub".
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
             // The duration is stored in seconds, e.g. "12h" as 43200.
             c.sign.renewBeforeSeconds = ParseDuration("--renew-before", v);
           }},
      };
      append(SigningOptionList(true));
      // --quiet goes after the signing options, so help lists it last.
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
      // get's options, in help order: package selection, retries, record keeping, waiting, then
      // the engine options with the download-only ones.
      options = PackageOptionList();
      options.push_back(RetriesOption());
      options.push_back(KeepRecordOption());
      options.push_back(WaitOption(true));
      append(EngineOptionList(true));
      break;
    case Command::Verify:
      options = PackageOptionList();
      // The manifest file is checked for existence and readability at parse time, and its
      // absolute, normalised path is stored.
      options.push_back(
          {"--manifest", "FILE",
           "check against this package manifest file (no network at all) instead of the one "
           "on the manifest host",
           [](CommandLine& c, const std::string& v) {
             c.transfer.manifestFile = ReadableFile("--manifest", v);
           }});
      options.push_back({"--chunks", nullptr,
                         "also list every chunk that does not verify, with its byte range",
                         [](CommandLine& c, const std::string&) { c.transfer.chunks = true; }});
      options.push_back(RetriesOption());
      options.push_back(WaitOption(false));
      // Passing false gives verify the engine options without analytics or --sync, matching a
      // verification that writes nothing.
      append(EngineOptionList(false));
      break;
    case Command::Transfers:
      // transfers takes only --quiet, plus the --json added below.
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
               // Only the key's id is kept from each --revoke file; a load failure becomes a usage
               // error naming the option.
               c.rotate.revokedKeyIds.push_back(trust::PublicKey::Load(v).KeyId());
             } catch (const trust::TrustException& e) {
               throw UsageError(std::string("--revoke: ") + e.what());
             }
           }},
          {"--valid-for", "DAYS", "the statement expires after DAYS days (1 to 36500, default 365)",
           [](CommandLine& c, const std::string& v) {
             // Same range as the signing option of that name, though rotate-key stores it in its
             // own fields.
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
      // resume takes no package options: the stored transfer supplies them.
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
    case Command::Config:
      // config exists to show settings, so it carries every configurable option, including
      // --partner, and receives the download-only engine options as well.
      options = {{"--partner", "P", "the default partner: get and verify take one positional, PACKAGE",
                  [](CommandLine& c, const std::string& v) { c.transfer.partnerId = v; }}};
      options.push_back(RetriesOption());
      append(EngineOptionList(true));
      break;
    // Command::Version and Command::None fall here and get an empty list, and neither gains --json
    // below.
    default:
      break;
  }
  // Every real command except version gains --json, added last so it always follows the command's
  // own options.
  if (command != Command::None && command != Command::Version) {
    options.push_back({"--json", nullptr,
                       "write one JSON object per line on standard output (see kiv(1), JSON "
                       "OUTPUT) instead of the text",
                       [](CommandLine& c, const std::string&) { c.json = true; }});
  }
  // The options that are not about one command run are also read from the environment and the
  // configuration files; their key is the option's name.
  static const std::set<std::string> kConfigurable = {
      "--manifest-host",   "--ca-file",          "--geolocation-url",
      "--analytics-transfers-url", "--analytics-events-url", "--log-level",
      "--threads",         "--optimizer",        "--requests-per-node",
      "--requests-in-flight", "--stall-time",    "--manifest-budget",
      "--trusted-key",     "--recovery-key",     "--state-dir",
      "--sync",            "--log-runs-kept",    "--log-bytes-kept",
      "--retries",
  };
  // --partner is configurable only for the commands that read it as a default partner; publish,
  // publish-nodes, sign, promote and rotate-key keep it a per-run option with no config key.
  const bool takesPartner = command == Command::Get || command == Command::Verify ||
                            command == Command::Config;
  for (Option& option : options) {
    const std::string name = option.name;
    // Flags such as --quiet, --json and --delete-files are never configurable, since they are not
    // in the set.
    if (kConfigurable.count(name) != 0 || (takesPartner && name == "--partner")) {
      // Pointer arithmetic skips the leading "--", so "--manifest-host" gets the key
      // "manifest-host"; the key points into the name's own string literal and stays valid as long
      // as the program runs.
      option.configKey = option.name + 2;
      // Only the two key options may be given more than once as configuration; repeatable is set
      // only for options that have a config key.
      option.repeatable = name == "--trusted-key" || name == "--recovery-key";
    }
  }
  // The list is in insertion order, which is the order help shows.
  return options;
}

// The union of config keys over every command in kCommands; the same key from get, verify, resume
// and config is stored once, since it is a set.
std::set<std::string> ConfigKeys() {
  std::set<std::string> keys;
  for (const CommandInfo& info : kCommands) {
    // Each call rebuilds every command's option list, setters included, only to read configKey, so
    // this is meant for occasional use.
    for (const Option& option : OptionsFor(info.command)) {
      if (option.configKey != nullptr) keys.insert(option.configKey);
    }
  }
  // For example, the set holds "partner" because get, verify and config make it configurable, and
  // "sync" because the writing commands offer --sync.
  return keys;
}

}  // namespace kiv::cli
