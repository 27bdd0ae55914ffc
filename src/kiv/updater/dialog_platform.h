// What the dialog needs from the platform, handed in by whoever builds it: the file system, how a
// program is started and a shortcut placed, where the work log takes a line, and how a
// destination folder is claimed against other downloaders.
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

  // What claiming a destination folder gave: the claim, held for as long as held lives; or,
  // with held null, another program's claim in the way (failure empty: ask again later) or why
  // the folder cannot be claimed at all.
  struct FolderClaim {
    std::shared_ptr<void> held;
    std::string failure;
  };
  // Claims a folder for the one transfer that writes into it, so that no other downloader (kiv,
  // another updater) writes there at the same time; never waits. May be empty: no claims.
  std::function<FolderClaim(const std::string& folder)> claimFolder;
};

}  // namespace kiv::updater
