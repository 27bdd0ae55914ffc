// kiv's configuration: the settings that are not about one transfer, read from the environment
// (KIV_MANIFEST_HOST...) and from configuration files ("key = value" lines), below the command
// line. The user's file ($XDG_CONFIG_HOME/kiv/config, else ~/.config/kiv/config) is read over the
// system's (/etc/kiv/config); --config FILE (or KIV_CONFIG) names the one file read instead.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "options.h"

namespace kiv::cli {

// Looks up an environment variable; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string&)>;
// The process's environment.
Environment ProcessEnvironment();

// "manifest-host" -> "KIV_MANIFEST_HOST".
std::string EnvironmentName(const std::string& key);

// One setting's values from one source.
struct ConfigValue {
  std::vector<std::string> values;  // one, or several for a repeatable setting
  SettingOrigin origin;
};

class Configuration {
 public:
  // Reads the files. knownKeys: every key any command takes; a file with another key, a line
  // that is not "key = value", or a --config file that cannot be read is refused with a
  // UsageError naming the file and line.
  static Configuration Load(const std::optional<std::string>& configFile,
                            const Environment& environment, const std::set<std::string>& knownKeys);

  // The key's value from the strongest source that has it (the environment, then the files in
  // order); repeatable: the values of that source, in order (the environment separates them by
  // colons).
  std::optional<ConfigValue> Find(const std::string& key, bool repeatable) const;

  // The files that were read, strongest first.
  const std::vector<std::string>& Files() const { return files_; }

 private:
  struct Line {
    std::string key;
    std::string value;
    std::string file;
    int number;
  };
  Environment environment_;
  std::vector<std::string> files_;
  std::vector<std::vector<Line>> lines_;  // per file, strongest file first
};

}  // namespace kiv::cli
