// The dialog's platform on Linux: file system, process starts and launcher shortcuts.
#include "kiv/updater/posix/dialog_platform.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kiv/file/posix/destination_lock.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/process/posix/spawn_process.h"
#include "kiv/shortcut/posix/desktop_shortcut.h"

namespace kiv::updater::posix {

DialogPlatform MakeDialogPlatform(std::function<void(const DialogPlatform::LogFields&)> log) {
  DialogPlatform platform;
  platform.filesystem = std::make_shared<file::posix::FilesystemImpl>();
  platform.makeProcess = [](const std::string& program) -> std::unique_ptr<process::SimpleProcess> {
    return std::make_unique<process::posix::SpawnProcess>(program);
  };
  platform.makeShortcut =
      [](const std::string& name,
         const std::string& folder) -> std::unique_ptr<shortcut::SimpleShortcut> {
    return std::make_unique<shortcut::posix::DesktopShortcut>(name, folder);
  };
  platform.log = std::move(log);
  // The exclusive flock on the folder itself that kiv takes too. A folder another program holds
  // is said once on standard error; the dialog asks again until it is free.
  struct Said {
    std::mutex mutex;
    std::set<std::string> folders;
  };
  platform.claimFolder = [said = std::make_shared<Said>()](const std::string& folder) {
    DialogPlatform::FolderClaim claim;
    std::optional<file::posix::DestinationLock> lock = file::posix::DestinationLock::TryAcquire(
        folder, file::posix::DestinationLock::Mode::Exclusive, &claim.failure);
    if (lock) {
      claim.held = std::make_shared<file::posix::DestinationLock>(std::move(*lock));
    } else if (claim.failure.empty()) {
      std::lock_guard guard(said->mutex);
      if (said->folders.insert(folder).second) {
        std::cerr << "kemba-updater: another transfer is using \"" << folder
                  << "\"; waiting for it to end\n";
      }
    }
    return claim;
  };
  return platform;
}

}  // namespace kiv::updater::posix
