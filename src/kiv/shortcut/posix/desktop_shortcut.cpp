// Freedesktop launcher files as shortcuts: create, copy and remove.
#include "kiv/shortcut/posix/desktop_shortcut.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <utility>

#include "kiv/file/posix/filesystem_impl.h"

namespace kiv::shortcut::posix {

namespace {

namespace fs = std::filesystem;

constexpr char kDesktopExtension[] = ".desktop";
constexpr char kUrlExtension[] = ".url";

// A shortcut name is a file name: it never names a folder or leaves the shortcut folder.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The string escapes of a value: backslash, and the control characters a line cannot hold.
std::string EscapeValue(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Readers drop blanks before a value; a leading one survives only as "\s".
    if (i == 0 && c == ' ') {
      out += "\\s";
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFileAtomically(const fs::path& file, const std::string& content) {
  std::string temporary =
      (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // File managers start a launcher outside the system's application folders only when it is
  // executable.
  bool ok = ::fchmod(fd, 0755) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace

DesktopShortcut::DesktopShortcut(std::string name, std::string folder)
    : SimpleShortcut(std::move(name)),
      fileSystem_(std::make_unique<file::posix::FilesystemImpl>()),
      folder_(std::move(folder)) {}

DesktopShortcut::~DesktopShortcut() = default;

std::string DesktopShortcut::QuoteExecArgument(const std::string& target) {
  // Inside the quotes, '"', '`', '$' and '\' take a backslash; '%' would start a field code.
  std::string quoted = "\"";
  for (const char c : target) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  // The string escapes apply on top of the quoting, so a backslash is written four times.
  return EscapeValue(quoted);
}

std::string DesktopShortcut::DesktopEntry(const std::string& name, const std::string& target) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         EscapeValue(name) +
         "\n"
         "Exec=" +
         QuoteExecArgument(target) + "\n";
}

bool DesktopShortcut::CreateShortcut(const std::string& target) {
  if (!IsPlainName(name())) return false;
  try {
    if (!fileSystem_->EnsureDirectory(folder_)) return false;
    return WriteFileAtomically(fs::path(folder_) / (name() + kDesktopExtension),
                               DesktopEntry(name(), target));
  } catch (const std::exception&) {
    return false;
  }
}

bool DesktopShortcut::CopyShortcut(const std::string& destinationFolder,
                                   const std::string& newName) {
  if (!IsPlainName(name()) || !IsPlainName(newName)) return false;
  try {
    const fs::path launcher = fs::path(folder_) / (name() + kDesktopExtension);
    const char* extension = fileSystem_->Exists(launcher) ? kDesktopExtension : kUrlExtension;
    fileSystem_->Copy(fs::path(folder_) / (name() + extension),
                      fs::path(destinationFolder) / (newName + extension), false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool DesktopShortcut::RemoveShortcut(const std::string& folder, const std::string& name) {
  if (!IsPlainName(name)) return false;
  try {
    const std::string launcher = name + kDesktopExtension;
    const std::string file =
        fileSystem_->Exists(fs::path(folder) / launcher) ? launcher : name + kUrlExtension;
    return fileSystem_->RemoveIn(folder, file, false, false);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kiv::shortcut::posix
