// Parsing the kiv command line and checking it in full before anything runs.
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

#include "configuration.h"
#include "option_table.h"

namespace kiv::cli {

namespace {

namespace fs = std::filesystem;

// A folder the command writes into may be missing (it is created, with its missing parents)
// but must not be a file or lie below one, and the folder that exists must be writable.
void CheckWritableFolder(const char* option, const std::string& path) {
  // The error_code forms keep these calls from throwing; a path whose check fails is treated as
  // one that does not exist.
  std::error_code ec;
  const fs::path given = fs::absolute(path, ec);
  fs::path existing = given;
  // Walks up to the nearest path that exists, stopping at the root; symlink_status counts a
  // dangling link as existing. For /data/new/sub with only /data present, existing ends at /data.
  while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  const fs::file_status status = fs::status(existing, ec);
  if (!fs::is_directory(status)) {
    // The given path itself is a file, or nothing up to the root was found: either way there is no
    // folder to write into.
    if (existing == given || !fs::exists(status)) {
      throw UsageError(std::string(option) + " " + Quote(path) + " is not a folder");
    }
    throw UsageError(std::string(option) + " " + Quote(path) + " lies below " +
                     Quote(existing.string()) + ", which is not a folder");
  }
  // Write and search permission are both needed to create the missing folders below the one that
  // exists.
  if (access(existing.c_str(), W_OK | X_OK) != 0) {
    // errno is saved before the message is built, since the calls that build it may change it.
    const int error = errno;
    throw UsageError(
        std::string(option) + " " + Quote(path) + " cannot be written" +
        (existing == given ? std::string() : " (in " + Quote(existing.string()) + ")") + ": " +
        std::strerror(error));
  }
}

// Loads the secret key and works out the expiry, so that a key that cannot sign stops the
// command before anything is written.
void ValidateSigning(CommandLine& line, bool required) {
  SignOptions& sign = line.sign;
  // Without a key, the options that only shape a signature are refused rather than quietly
  // ignored.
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
  // --allow-past-expiry is the only way past this check; an expiry equal to the current second is
  // also refused.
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
  // --expires wins; else now plus days × 86400, so --valid-for 30 gives now + 2592000 seconds, and
  // with neither option the default number of days from SigningOptions is used.
  signing.expires =
      sign.expires
          ? *sign.expires
          : static_cast<int64_t>(std::time(nullptr)) +
                sign.validForDays.value_or(publish::SigningOptions::kDefaultValidDays) * 86400;
  signing.keyFile = sign.keyFile;
  signing.allowPastExpiry = sign.allowPastExpiry;
  signing.sequence = sign.sequence;
  signing.forceSequence = sign.forceSequence;
  // line.signing is set only here, after the key has loaded, so its presence tells later steps
  // that a usable key was given.
  line.signing = signing;
}

// A secret key below the publishing root would be served to anyone who asks.
void CheckKeyOutsideRoot(const CommandLine& line, const fs::path& root) {
  // Nothing to check when no key was given.
  if (!line.signing) return;
  try {
    publish::ManifestSigner(*line.signing).CheckKeyOutsideRoot(root);
  } catch (const publish::PublishException& e) {
    throw UsageError(std::string("--sign: ") + e.what());
  }
}


// Exactly 32 characters of 0–9 and a–f; uppercase hex digits are refused.
bool IsTransferId(const std::string& id) {
  if (id.size() != 32) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Runs after the options and configuration are applied and the positional count is checked against
// the command's minimum and maximum, so positionals[0] exists for commands that require one.
void Validate(CommandLine& line, const std::vector<std::string>& positionals) {
  switch (line.command) {
    case Command::Publish: {
      publish::PackagePublishOptions& p = line.publish;
      // The source path is read from the positionals here; a publish command needs at least one.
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
      // The root may not exist yet; it is created later, so only its nearest existing parent must
      // be writable.
      CheckWritableFolder("--root", p.root.string());
      ValidateSigning(line, false);
      // Must come after ValidateSigning, because it reads line.signing, which that call sets.
      CheckKeyOutsideRoot(line, p.root);
      // Publish options carry their own copy of the signing settings, empty when no key was given.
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
      // The keys are written beside --out, so its parent folder must already exist; it is not
      // created.
      const fs::path parent = fs::absolute(line.keygenOut, ec).parent_path();
      if (!fs::is_directory(parent, ec)) {
        throw UsageError("--out " + Quote(line.keygenOut.string()) + ": folder " +
                         Quote(parent.string()) + " does not exist");
      }
      // Both the secret and the public file are checked; either one existing, even as a dangling
      // link, refuses the command.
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
      // A version is only named inside a package.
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
      // line.signing is set here, since ValidateSigning with required true either sets it or
      // throws. Signing for 30 days with a --renew-before of 40 days is refused.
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
    {
      // PARTNER and PACKAGE are positional; the named forms stay for older scripts. With one
      // positional and a partner known (--partner, or the configured default), it is PACKAGE.
      TransferOptions& t = line.transfer;
      const bool partnerGiven = line.engine.FromCommandLine("partner");
      const bool packageGiven = !t.packageId.empty();
      const auto conflict = [](const char* option, const std::string& named,
                               const char* what, const std::string& positional) {
        if (!named.empty() && named != positional) {
          throw UsageError(std::string(option) + " " + Quote(named) + " conflicts with " + what +
                           " " + Quote(positional) + "; give one of them");
        }
      };
      // Two positionals are PARTNER then PACKAGE; a named option is refused only when it differs
      // from its positional.
      if (positionals.size() == 2) {
        if (partnerGiven) conflict("--partner", t.partnerId, "PARTNER", positionals[0]);
        if (packageGiven) conflict("--package", t.packageId, "PACKAGE", positionals[1]);
        t.partnerId = positionals[0];
        t.packageId = positionals[1];
      } else if (positionals.size() == 1) {
        if (packageGiven) {
          // partnerGiven counts only the command line, so a partner from configuration is replaced
          // by the positional without a conflict.
          if (partnerGiven) conflict("--partner", t.partnerId, "PARTNER", positionals[0]);
          t.partnerId = positionals[0];
        } else if (!t.partnerId.empty()) {
          // With a partner configured, "kiv get tools" fetches the package "tools" from it.
          t.packageId = positionals[0];
        } else {
          t.partnerId = positionals[0];
        }
      }
    }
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
      // "?" is let through as a version without the identifier check.
      if (line.transfer.versionId != "?") CheckIdentifier("--version", line.transfer.versionId);
      // get makes its destination ready (and says what is wrong with it) just before it locks
      // it, once.
      if (line.command == Command::Verify) {
        // A verification only reads: the folder must exist, writable or not.
        std::error_code ec;
        // A status that cannot be read counts as not existing and gives "does not exist".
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
      // Exactly one of the two must be given; both or neither is refused.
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
      // The only positional of resume and cancel is the transfer id.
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

// The settings the command line did not give, from the environment and the configuration
// files; a value there that does not parse is refused as the option's would be, naming where.
void ApplyConfiguration(CommandLine& line, const std::vector<Option>& options,
                        const Environment& environment) {
  // The configuration files are read only when some option of this command can be configured.
  bool configurable = false;
  for (const Option& option : options) configurable |= option.configKey != nullptr;
  if (!configurable) return;
  const Configuration config =
      Configuration::Load(line.engine.configFile, environment, ConfigKeys());
  line.engine.configFiles = config.Files();
  for (const Option& option : options) {
    // A value given on the command line is kept; configuration fills only the rest.
    if (option.configKey == nullptr || line.engine.FromCommandLine(option.configKey)) continue;
    // For a repeatable option every value found is returned; a flag takes the last one.
    const std::optional<ConfigValue> found = config.Find(option.configKey, option.repeatable);
    if (!found) continue;
    const std::string& where = found->origin.where;
    try {
      if (option.valueName == nullptr) {
        // A flag: on with true, yes, on or 1; off (as if not given) with false, no, off or 0.
        const std::string value = found->values.back();
        if (value == "true" || value == "yes" || value == "on" || value == "1") {
          option.apply(line, std::string());
        } else if (!(value == "false" || value == "no" || value == "off" || value == "0")) {
          throw UsageError(std::string(option.configKey) + " must be true or false (got " +
                           Quote(value) + ")");
        }
      } else {
        for (const std::string& value : found->values) option.apply(line, value);
      }
    } catch (const UsageError& e) {
      // The message says whether the bad value came from the environment or a file, and where,
      // ahead of what the option's own check said.
      throw UsageError(std::string(found->origin.origin == Origin::Environment
                                       ? "environment "
                                       : "configuration ") +
                       where + ": " + e.what());
    }
    // origins records where each setting came from, alongside the command line's entries.
    line.engine.origins[option.configKey] = found->origin;
  }
}

}  // namespace

// Returns the command's name when the first argument is one, else "kiv", so a message can name the
// command even when parsing failed.
std::string CommandWord(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) {
    for (const auto& info : Commands()) {
      if (arguments[0] == info.name) return info.name;
    }
  }
  return "kiv";
}

// Stops at "--", since what follows is positional and "--json" there is not the option.
bool AsksForJson(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--json") return true;
  }
  return false;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  return ParseCommandLine(arguments, ProcessEnvironment());
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             const Environment& environment) {
  CommandLine line;
  // "kiv" alone is a request for the overview.
  if (arguments.empty()) {
    line.help = true;
    return line;
  }
  const std::string& first = arguments[0];
  if (first == "--help" || first == "-h" || first == "help") {
    // "kiv help get" is "kiv get --help".
    if (first == "help" && arguments.size() > 1) {
      for (const auto& info : Commands()) {
        // The command is looked up only to be checked; line.help alone is returned, with
        // line.command set.
        if (arguments[1] == info.name) line.command = info.command;
      }
      if (line.command == Command::None) {
        throw UsageError("kiv help: unknown command " + Quote(arguments[1]) + "; see kiv --help");
      }
      // "kiv help" takes at most one command name.
      if (arguments.size() > 2) throw UsageError("kiv help: give one command");
    }
    line.help = true;
    return line;
  }
  if (first == "--version") {
    // --version must stand alone on the line.
    if (arguments.size() > 1) throw UsageError("kiv: --version takes no arguments");
    line.command = Command::Version;
    return line;
  }
  for (const auto& info : Commands()) {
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
      // -q is --quiet, as in most tools.
      const std::string& argument = arguments[i] == "-q" ? std::string("--quiet") : arguments[i];
      // Arguments not starting with '-', "-" alone, empty ones and every argument after "--" are
      // positional.
      if (onlyPositionals || argument.empty() || argument[0] != '-' || argument == "-") {
        positionals.push_back(argument);
        continue;
      }
      if (argument == "--") {
        onlyPositionals = true;
        continue;
      }
      // Split at the first '=', so "--dest=a=b" names --dest with the value "a=b".
      const size_t equals = argument.find('=');
      const std::string name = argument.substr(0, equals);
      const Option* option = nullptr;
      for (const Option& candidate : options) {
        // The last option with a matching name is taken.
        if (name == candidate.name) option = &candidate;
      }
      if (option == nullptr) throw UsageError("unknown option " + Quote(name));
      std::string value;
      if (option->valueName == nullptr) {
        if (equals != std::string::npos) throw UsageError(name + " takes no value");
      } else if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken as the value even when it begins with '-'.
        value = arguments[++i];
      } else {
        throw UsageError(name + " needs a value (" + option->valueName + ")");
      }
      option->apply(line, value);
      if (option->configKey != nullptr) {
        // Recorded so that ApplyConfiguration leaves this setting alone.
        line.engine.origins[option->configKey] = {Origin::CommandLine, std::string()};
      }
    }
    // Must follow the loop: the configuration fills only what the loop did not record as coming
    // from the command line.
    ApplyConfiguration(line, options, environment);
    // The message names SRC_DIR for publish and a transfer ID for any other command that requires
    // a positional.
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
    // Every usage error gets the command's prefix, such as "kiv get: ".
    throw UsageError(prefix + e.what());
  }
  return line;
}

}  // namespace kiv::cli
