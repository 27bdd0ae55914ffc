// The command line given to the downloaded program: the package identity, its names, the
// language, the versions and the log level, as ordered key and value pairs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kiv::updater {

struct UpdaterParameters;

class CommandLine {
 public:
  // key without its slash, such as "host".
  void Add(std::string key, std::string value);

  // Each part as a blank, a slash, the key, a blank and the value in double quotes, written as
  // it stands: " /id \"...\" /package \"...\"". For the log; the program gets ToArguments.
  std::string ToString() const;
  // Each key ("/id") and each value its own argument, so no value is split or reinterpreted.
  std::vector<std::string> ToArguments() const;

  const std::vector<std::pair<std::string, std::string>>& parts() const { return parts_; }

 private:
  std::vector<std::pair<std::string, std::string>> parts_;
};

// The launch command line for the locale's current name and the skin package's run file (empty
// when the skin transfer reported none).
CommandLine BuildCommandLine(const UpdaterParameters& parameters, const std::string& localeName,
                             const std::string& skinRunFile);

}  // namespace kiv::updater
