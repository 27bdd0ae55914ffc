// The Linux operations of the file system.
#include "kiv/file/posix/filesystem_impl.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kiv/file/error_mapping.h"
#include "kiv/file/exceptions.h"
#include "kiv/file/program_file.h"
#include "kiv/file/operation_context.h"
#include "kiv/file/posix/beneath.h"
#include "kiv/file/posix/shared_file_impl.h"
#include "kiv/file/posix/volume_impl.h"

namespace kiv::file::posix {
namespace {

namespace fs = std::filesystem;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// $HOME, else the password database's home folder; empty when neither says.
std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry = {};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return std::string();
}

// The value of XDG_DESKTOP_DIR in user-dirs.dirs text: "$HOME/..." or an absolute path in
// double quotes, with backslash escapes; empty when the file does not say.
std::string DesktopFromUserDirs(std::istream& in, const std::string& home) {
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    static const std::string kKey = "XDG_DESKTOP_DIR=";
    if (line.compare(start, kKey.size(), kKey) != 0) continue;
    std::string value = line.substr(start + kKey.size());
    if (value.size() < 2 || value.front() != '"') continue;
    const size_t close = value.rfind('"');
    if (close == 0) continue;
    std::string unquoted;
    for (size_t i = 1; i < close; ++i) {
      if (value[i] == '\\' && i + 1 < close) ++i;
      unquoted += value[i];
    }
    if (unquoted.rfind("$HOME", 0) == 0) {
      const std::string rest = unquoted.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      if (home.empty()) continue;
      found = home + rest;
    } else if (!unquoted.empty() && unquoted.front() == '/') {
      found = unquoted;
    }
  }
  return found;
}

bool HasProgramContent(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 4> head = {};
  in.read(head.data(), head.size());
  return HasProgramHead(head.data(), static_cast<size_t>(in.gcount()));
}

}  // namespace

std::shared_ptr<SharedFile> FilesystemImpl::OpenSharedFile(const Path& folder, const Path& name,
                                                           OpenMode mode, bool useOperationContext,
                                                           uint64_t first, uint64_t last) {
  std::shared_ptr<OperationContext> context =
      useOperationContext ? GetOperationContext(folder) : nullptr;
  const std::string describe = "OpenSharedFile " + Join(folder, name).string();
  const UniqueFd folderFd = OpenFolder(folder.string());
  const std::string relative = name.relative_path().string();
  int flags = O_RDWR;
  bool createFolders = false;
  switch (mode) {
    case OpenMode::OpenOrCreate:
      flags |= O_CREAT;
      createFolders = true;
      break;
    case OpenMode::CreateNew:
      flags |= O_CREAT | O_EXCL;
      createFolders = true;
      break;
    case OpenMode::OpenExisting:
      break;
    default:
      flags |= O_CREAT;
      break;
  }
  UniqueFd fd = OpenBeneath(folderFd.Get(), relative, flags, 0644, createFolders, describe);
  // One look at the opened file serves the check below and the shared file's own.
  struct stat status = {};
  bool known = fstat(fd.Get(), &status) == 0;
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
    // A file with another name elsewhere (a hard link) is someone else's too: writing through
    // it would change their copy. It is replaced by a file of its own.
    if (known && S_ISREG(status.st_mode) && status.st_nlink > 1) {
      fd = UniqueFd();
      RemoveBeneath(folderFd.Get(), relative, true, status.st_dev, status.st_ino, describe);
      fd = OpenBeneath(folderFd.Get(), relative, flags | O_EXCL, 0644, createFolders, describe);
      known = fstat(fd.Get(), &status) == 0;
    }
  }
  return std::make_shared<SharedFileImpl>(fd.Release(), Join(folder, name).string(),
                                          std::move(context), first, last,
                                          known ? &status : nullptr);
}

namespace {

// The file name beneath folder, resolved through no link; with an identity only while it is that
// file; the folders it leaves empty go too when pruneFolders.
bool RemoveFileIn(const Filesystem::Path& folder, const Filesystem::Path& name,
                  const FileIdentity* identity, bool pruneFolders) {
  const std::string describe = "RemoveFileBeneath " + Filesystem::Join(folder, name).string();
  UniqueFd folderFd;
  try {
    folderFd = OpenFolder(folder.string());
  } catch (const NotFoundException&) {
    return false;
  }
  const bool check = identity != nullptr && identity->Known();
  return RemoveBeneath(folderFd.Get(), name.relative_path().string(), check,
                       check ? static_cast<dev_t>(identity->device) : 0,
                       check ? static_cast<ino_t>(identity->inode) : 0, describe, pruneFolders);
}

}  // namespace

bool FilesystemImpl::RemoveFileBeneath(const Path& folder, const Path& name,
                                       const FileIdentity* identity, bool useOperationContext) {
  OptionalContextLock lock(useOperationContext ? GetOperationContext(folder) : nullptr);
  return RemoveFileIn(folder, name, identity, true);
}

bool FilesystemImpl::RemoveFileBeneathKeepingFolders(const Path& folder, const Path& name,
                                                     const FileIdentity* identity) {
  return RemoveFileIn(folder, name, identity, false);
}

bool FilesystemImpl::RemoveEmptyFolderBeneath(const Path& folder, const Path& name) {
  const Path relative = name.relative_path();
  if (relative.empty() || !relative.has_filename()) return false;
  try {
    const UniqueFd folderFd = OpenFolder(folder.string());
    UniqueFd parent;
    if (relative.has_parent_path()) {
      parent = OpenBeneath(folderFd.Get(), relative.parent_path().string(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, false,
                           "RemoveEmptyFolderBeneath " + Join(folder, name).string());
    } else {
      parent = UniqueFd(fcntl(folderFd.Get(), F_DUPFD_CLOEXEC, 0));
    }
    return parent.Valid() &&
           unlinkat(parent.Get(), relative.filename().c_str(), AT_REMOVEDIR) == 0;
  } catch (const Exception&) {
    // A folder on the way that is gone or is a link: there is nothing of ours to remove.
    return false;
  }
}

std::shared_ptr<Volume> FilesystemImpl::GetVolume(const Path& path) {
  std::string canonical;
  try {
    canonical = Canonical(path).string();
  } catch (...) {
    // A path that cannot be resolved has no volume: NotFoundException below.
  }
  std::string rootName;
  if (!canonical.empty()) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string mountinfo((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    rootName = VolumeImpl::MountPointOf(mountinfo, canonical);
  }
  if (rootName.empty()) throw NotFoundException("GetVolume " + path.string());
  return std::make_shared<VolumeImpl>(rootName);
}

Filesystem::Path FilesystemImpl::DesktopFolder() {
  try {
    const std::string home = HomeFolder();
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') {
      if (home.empty()) return Path();
      config = home + "/.config";
    }
    std::ifstream in(config + "/user-dirs.dirs");
    if (in) {
      const std::string desktop = DesktopFromUserDirs(in, home);
      if (!desktop.empty()) return Path(desktop);
    }
    if (home.empty()) return Path();
    return Path(home) / "Desktop";
  } catch (...) {
    // No desktop folder can be found: the caller goes without one.
    return Path();
  }
}

Filesystem::Path FilesystemImpl::TempFolder() {
  try {
    const std::string tmpdir = Environment("TMPDIR");
    std::error_code ec;
    if (!tmpdir.empty() && fs::is_directory(tmpdir, ec)) return Path(tmpdir);
    // XDG: a relative XDG_CACHE_HOME is invalid and ignored.
    const std::string cache = Environment("XDG_CACHE_HOME");
    if (!cache.empty() && cache.front() == '/') return Path(cache);
    const std::string home = HomeFolder();
    if (home.empty()) return Path();
    return Path(home) / ".cache";
  } catch (...) {
    // No temporary folder can be found: the caller goes without one.
    return Path();
  }
}

bool FilesystemImpl::IsExecutable(const Path& folder, const Path& name) {
  const Path canonical = Canonical(Join(folder, name));
  if (HasProgramName(canonical.filename().string())) return true;
  return HasProgramContent(canonical);
}

bool FilesystemImpl::IsHiddenOrSystem(const Path& path) {
  // The name as the user sees it, not the target of a link.
  Path normal = fs::absolute(path).lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  if (!Exists(normal)) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(normal, ec))) {
      throw NotFoundException("IsHiddenOrSystem " + path.string());
    }
  }
  const std::string name = normal.filename().string();
  return !name.empty() && name.front() == '.';
}

}  // namespace kiv::file::posix
