// The options of kemba-updater and where a run's profile file is found.
#include "kiv/updater/updater_options.h"

#include <algorithm>
#include <system_error>

#include "kiv/updater/profile_file.h"

namespace kiv::updater {

namespace fs = std::filesystem;

// Walks the arguments once, in order. Argument 0 and any argument that is empty or does not start
// with "-" (such as "packageVersion=1.2") go unchanged into options.arguments for the launch
// parameters. A repeated --help or --version is harmless.
UpdaterOptions ParseUpdaterOptions(const std::vector<std::string>& arguments) {
  UpdaterOptions options;
  const std::string profilePrefix = "--profile=";
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (i == 0 || argument.empty() || argument.front() != '-') {
      options.arguments.push_back(argument);
    } else if (argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--profile" || argument.compare(0, profilePrefix.size(), profilePrefix) == 0) {
      // A second --profile in either spelling is refused, even when it names the same file.
      if (options.profile) throw UsageError("--profile is given twice");
      std::string file;
      if (argument == "--profile") {
        // A trailing "--profile" has no file to take. Otherwise the next argument is consumed
        // whatever it looks like, so "--profile --help" names a file called "--help".
        if (i + 1 == arguments.size()) throw UsageError("--profile needs a file");
        file = arguments[++i];
      } else {
        file = argument.substr(profilePrefix.size());
      }
      // Covers both "--profile=" with nothing after it and an empty argument following
      // "--profile".
      if (file.empty()) throw UsageError("--profile needs a file");
      options.profile = file;
    } else {
      // Any other dash argument, such as "-h" or "--profil=x", stops parsing here rather than
      // being passed on.
      throw UsageError("unknown option \"" + argument + "\"");
    }
  }
  return options;
}

std::optional<fs::path> ProfileFilePath(const UpdaterOptions& options,
                                        const fs::path& programPath) {
  // An explicit --profile wins and is returned as given, without checking that it exists.
  if (options.profile) return fs::path(*options.profile);
  if (programPath.empty()) return std::nullopt;
  const fs::path beside = programPath.parent_path() / kProfileFileName;
  // The error goes to ec instead of throwing. A failed symlink_status yields an unknown status,
  // which exists() reports as false, so the compiled profile is used.
  std::error_code ec;
  // A link to nowhere is there too: it is refused as unreadable, not passed over.
  if (fs::exists(fs::symlink_status(beside, ec))) return beside;
  return std::nullopt;
}

std::string UsageText() {
  std::string text =
      "Usage: kemba-updater [--profile FILE] [packageVersion=V] [skinVersion=V] [log=N]\n"
      "       kemba-updater --help | --version\n"
      "\n"
      "Downloads an application package and its language's skin package from the\n"
      "CDN, then starts the application and waits for it.\n"
      "\n"
      "Options:\n"
      "  --profile FILE     read the identifiers, endpoints and keys from FILE;\n"
      "                     without it, from kemba-updater.profile beside the\n"
      "                     program when there is one, else the compiled profile\n"
      "  --help             this text\n"
      "  --version          the version\n"
      "  packageVersion=V   passed to the started program as /version V\n"
      "  skinVersion=V      download version V of the skin package\n"
      "  log=N              work log level, passed on as /log N\n"
      "\n"
      "Profile file: one key=value a line, # comments; relative paths are taken\n"
      "from the file's folder. Keys (resource number, * required):\n";
  for (const ProfileKey& key : ProfileKeys()) {
    std::string name = std::string("  ") + key.name + (key.required ? "*" : "");
    // Resource 0 means the key has no string resource, so no number is printed.
    if (key.resource != 0) name += " (" + std::to_string(key.resource) + ")";
    // Pads the name to column 28 with always at least one space: "  caFile" (8 characters) becomes
    // 28, and a 30-character name becomes 31.
    name.resize(std::max<size_t>(name.size() + 1, 28), ' ');
    text += name + key.meaning + "\n";
  }
  text +=
      "\n"
      "Exit status: 0 the program was started and has ended, or the window was\n"
      "closed; 1 the run ended on an error that was shown; 2 the command line or\n"
      "the profile file was refused and nothing was done.\n";
  return text;
}

}  // namespace kiv::updater
