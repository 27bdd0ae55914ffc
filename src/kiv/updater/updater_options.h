// The options of kemba-updater beside the launch arguments (packageVersion=, skinVersion=,
// log=): --profile, --help and --version, and where the profile file of a run is found.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kiv::updater {

// A command line that cannot be run; what() says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpdaterOptions {
  bool help = false;
  bool version = false;
  // --profile FILE or --profile=FILE.
  std::optional<std::string> profile;
  // Argument 0 and every argument that is no option, in their order: the launch arguments.
  std::vector<std::string> arguments;
};

// Reads the options among the arguments (argument 0 is the program). An argument after the
// first that starts with "-" and is no option, or --profile without its file, is a UsageError:
// a mistyped option must not start a run with another profile than the one meant.
UpdaterOptions ParseUpdaterOptions(const std::vector<std::string>& arguments);

// The profile file of a run: the one --profile names, else kemba-updater.profile in the folder of
// programPath when anything of that name is there (a file that then cannot be read is refused,
// never passed over); nothing: the compiled profile.
std::optional<std::filesystem::path> ProfileFilePath(const UpdaterOptions& options,
                                                     const std::filesystem::path& programPath);

// The --help text.
std::string UsageText();

}  // namespace kiv::updater
