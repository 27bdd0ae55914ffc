// What the dialog needs from the platform, handed in by whoever builds it: the file system, how a
// program is started and a shortcut placed, and where the work log takes a line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kiv::file {
class Filesystem;
}
namespace kiv::process {
class SimpleProcess;
}
namespace kiv::shortcut {
class SimpleShortcut;
}

namespace kiv::updater {

struct DialogPlatform {
  // Fields of one work-log event, in order: ("event", "Launch"), ("program", ...), ...
  using LogFields = std::vector<std::pair<std::string, std::string>>;

  std::shared_ptr<file::Filesystem> filesystem;
  // A program that can be started, for its path.
  std::function<std::unique_ptr<process::SimpleProcess>(const std::string& program)> makeProcess;
  // A shortcut called name in folder.
  std::function<std::unique_ptr<shortcut::SimpleShortcut>(const std::string& name,
                                                          const std::string& folder)>
      makeShortcut;
  // Writes one event to the work log; may be empty.
  std::function<void(const LogFields& fields)> log;
};

}  // namespace kiv::updater
