// Starts a program directly with posix_spawn (no shell), in the program's own folder; elevated
// through pkexec when asked to and pkexec is installed.
#pragma once

#include <string>
#include <vector>

#include "kiv/process/simple_process.h"

namespace kiv::process::posix {

class SpawnProcess : public SimpleProcess {
 public:
  explicit SpawnProcess(std::string path);

  // False when the program file is missing or not executable, or the start or the wait fails.
  bool RunProcess(bool wait, bool elevate, const std::vector<std::string>& arguments) override;

  // The first executable "pkexec" on PATH, or empty.
  static std::string FindPkexec();
};

}  // namespace kiv::process::posix
