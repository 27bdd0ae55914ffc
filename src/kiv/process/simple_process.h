// A program that can be started with arguments, optionally elevated, optionally waited for.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kiv::process {

class SimpleProcess {
 public:
  explicit SimpleProcess(std::string path) : path_(std::move(path)) {}
  virtual ~SimpleProcess() = default;
  SimpleProcess(const SimpleProcess&) = delete;
  SimpleProcess& operator=(const SimpleProcess&) = delete;

  // Starts the program with the arguments, each handed over as one argument as it stands. With
  // wait, returns only when the program has ended. True when the program was started (and,
  // with wait, the wait succeeded); the program's own exit status does not count.
  virtual bool RunProcess(bool wait, bool elevate, const std::vector<std::string>& arguments) = 0;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kiv::process
