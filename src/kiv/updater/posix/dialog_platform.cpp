#include "kiv/updater/posix/dialog_platform.h"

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
  return platform;
}

}  // namespace kiv::updater::posix
