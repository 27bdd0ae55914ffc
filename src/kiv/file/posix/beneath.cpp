// Resolution beneath a folder's descriptor: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS,
// or, where the kernel or a filter refuses that call, a walk that opens one component at a time
// with O_NOFOLLOW.
#include "kiv/file/posix/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "kiv/file/error_mapping.h"
#include "kiv/file/exceptions.h"

namespace kiv::file::posix {
namespace {

std::atomic<bool> forceWalk{false};

// The segments of a package path; anything that could name something other than a place
// beneath the folder is refused.
std::vector<std::string> Split(const std::string& relative, const std::string& describe) {
  std::vector<std::string> parts;
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos) {
    throw BadPathException(describe + ": not a path inside its folder");
  }
  size_t start = 0;
  while (true) {
    const size_t slash = relative.find('/', start);
    std::string part = relative.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") {
      throw BadPathException(describe + ": not a path inside its folder");
    }
    parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool IsLink(int folderFd, const std::string& name) {
  struct stat status = {};
  return fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode);
}

[[noreturn]] void ThrowLink(const std::string& describe) {
  throw BadPathException(describe + ": the path passes through a link");
}

[[noreturn]] void ThrowErrno(int error, const std::string& describe) {
  if (error == ELOOP || error == EXDEV) ThrowLink(describe);
  if (error == EISDIR) throw BadPathException(describe + ": not a regular file");
  ThrowForErrno(error, describe);
  throw UnknownException(describe);
}

UniqueFd Duplicate(int fd, const std::string& describe) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) ThrowErrno(errno, describe);
  return UniqueFd(copy);
}

// Opens the folder name inside folderFd without following a link; with create, makes it first
// when it is missing. Answers an invalid descriptor for a missing folder when not creating.
UniqueFd OpenChildFolder(int folderFd, const std::string& name, bool create, bool missingIsError,
                         const std::string& describe) {
  for (;;) {
    const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    int error = errno;
    if (error == EINTR) continue;
    if (error == ENOENT && create) {
      if (mkdirat(folderFd, name.c_str(), 0777) == 0 || errno == EEXIST) continue;
      error = errno;
    }
    if (IsLink(folderFd, name)) ThrowLink(describe);
    // Not there, or a file where the folder should be: nothing of the path exists below.
    if ((error == ENOENT || error == ENOTDIR) && !missingIsError) return UniqueFd();
    ThrowErrno(error, describe);
  }
}

long OpenAt2(int folderFd, const std::string& relative, int flags, mode_t mode) {
  open_how how = {};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  // EAGAIN: a rename elsewhere on the file system raced the lookup; the walk copes with that.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd = syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  return fd;
}

}  // namespace

UniqueFd OpenFolder(const std::string& folder) {
  for (;;) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    const int error = errno;
    if (error == EINTR) continue;
    if (error == ENOENT) throw NotFoundException("open folder " + folder);
    ThrowForErrno(error, "open folder " + folder);
    throw UnknownException("open folder " + folder);
  }
}

UniqueFd OpenBeneath(int folderFd, const std::string& relative, int flags, mode_t mode,
                     bool createFolders, const std::string& describe) {
  const std::vector<std::string> parts = Split(relative, describe);
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (!forceWalk.load()) {
    const long fd = OpenAt2(folderFd, relative, flags, mode);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    const int error = errno;
    const bool refused = error == ENOSYS || error == EPERM || error == E2BIG || error == EAGAIN;
    const bool missingFolder = error == ENOENT && createFolders && parts.size() > 1;
    if (!refused && !missingFolder) ThrowErrno(error, describe);
  }
  UniqueFd folder = Duplicate(folderFd, describe);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    folder = OpenChildFolder(folder.Get(), parts[i], createFolders, true, describe);
  }
  const std::string& leaf = parts.back();
  for (;;) {
    const int fd = openat(folder.Get(), leaf.c_str(), flags, mode);
    if (fd >= 0) return UniqueFd(fd);
    const int error = errno;
    if (error == EINTR) continue;
    if (IsLink(folder.Get(), leaf)) ThrowLink(describe);
    ThrowErrno(error, describe);
  }
}

bool RemoveBeneath(int folderFd, const std::string& relative, bool checkIdentity, dev_t device,
                   ino_t inode, const std::string& describe, bool pruneFolders) {
  const std::vector<std::string> parts = Split(relative, describe);
  // chain[i] is the folder that holds parts[i].
  std::vector<UniqueFd> chain;
  chain.push_back(Duplicate(folderFd, describe));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next = OpenChildFolder(chain.back().Get(), parts[i], false, false, describe);
    if (!next.Valid()) return false;
    chain.push_back(std::move(next));
  }
  const int parent = chain.back().Get();
  const std::string& leaf = parts.back();
  struct stat status = {};
  if (fstatat(parent, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return false;
    ThrowErrno(error, describe);
  }
  // Only a regular file can be what the transfer wrote; a link or folder someone put there is
  // theirs.
  if (!S_ISREG(status.st_mode)) return false;
  if (checkIdentity && (status.st_dev != device || status.st_ino != inode)) return false;
  if (unlinkat(parent, leaf.c_str(), 0) != 0) {
    const int error = errno;
    if (error == ENOENT) return false;
    ThrowErrno(error, describe);
  }
  // Folders the file leaves empty go too; a folder with anything left in it stops the pruning.
  if (!pruneFolders) return true;
  for (size_t i = parts.size() - 1; i-- > 0;) {
    if (unlinkat(chain[i].Get(), parts[i].c_str(), AT_REMOVEDIR) != 0) break;
  }
  return true;
}

void ForceComponentWalkForTesting(bool force) { forceWalk.store(force); }

}  // namespace kiv::file::posix
