// A freedesktop launcher file (name + ".desktop") in a folder; copy and remove also handle an
// Internet shortcut (name + ".url") when there is no launcher file.
#pragma once

#include <memory>
#include <string>

#include "kiv/shortcut/simple_shortcut.h"

namespace kiv::file::posix {
class FilesystemImpl;
}

namespace kiv::shortcut::posix {

class DesktopShortcut : public SimpleShortcut {
 public:
  DesktopShortcut(std::string name, std::string folder);
  ~DesktopShortcut() override;

  // Writes the launcher file atomically (a temporary file renamed over the old one), so a
  // reader never sees half a file and a failure leaves any earlier shortcut as it was.
  bool CreateShortcut(const std::string& target) override;
  bool CopyShortcut(const std::string& destinationFolder, const std::string& newName) override;
  bool RemoveShortcut(const std::string& folder, const std::string& name) override;

  const std::string& folder() const { return folder_; }

  // The launcher file's text for a shortcut called name that starts target.
  static std::string DesktopEntry(const std::string& name, const std::string& target);
  // target as one argument of an Exec= value: quoted, with the quoting and string escapes of the
  // freedesktop Desktop Entry format, "%" doubled.
  static std::string QuoteExecArgument(const std::string& target);

 private:
  std::unique_ptr<file::posix::FilesystemImpl> fileSystem_;
  std::string folder_;
};

}  // namespace kiv::shortcut::posix
