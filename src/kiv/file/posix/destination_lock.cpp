// The destination lock: an exclusive or shared flock on the destination folder's descriptor.
#include "kiv/file/posix/destination_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kiv::file::posix {

namespace {

// How often a lock is taken again when the folder it was taken on has meanwhile been replaced at
// its path; a path replaced that often is not worth chasing.
constexpr int kReplacedAttempts = 16;

std::string Quoted(const std::string& folder) { return "\"" + folder + "\""; }

}  // namespace

std::optional<DestinationLock> DestinationLock::TryAcquire(const std::string& folder, Mode mode,
                                                           std::string* failure) {
  return Take(folder, mode, false, failure);
}

std::optional<DestinationLock> DestinationLock::Acquire(const std::string& folder, Mode mode,
                                                        std::string* failure) {
  return Take(folder, mode, true, failure);
}

std::optional<DestinationLock> DestinationLock::Take(const std::string& folder, Mode mode,
                                                     bool wait, std::string* failure) {
  failure->clear();
  const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  for (int attempt = 0; attempt < kReplacedAttempts; ++attempt) {
    UniqueFd descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor.Valid()) {
      const int error = errno;
      *failure = error == ENOENT ? Quoted(folder) + " does not exist"
                                 : Quoted(folder) + " cannot be opened for locking: " +
                                       std::strerror(error);
      return std::nullopt;
    }
    int result = 0;
    do {
      result = flock(descriptor.Get(), operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const int error = errno;
      // Someone else holds it: no failure, the caller decides whether to wait.
      if (error == EWOULDBLOCK) return std::nullopt;
      *failure = Quoted(folder) + " cannot be locked: " + std::strerror(error);
      return std::nullopt;
    }
    // The lock guards the folder the path names now. One removed or replaced while this waited
    // (its last writer cleaned it away) would be guarded for nobody: the path is locked again.
    struct stat held {};
    struct stat named {};
    if (fstat(descriptor.Get(), &held) != 0) {
      *failure = Quoted(folder) + " cannot be examined after locking: " + std::strerror(errno);
      return std::nullopt;
    }
    if (stat(folder.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return DestinationLock(std::move(descriptor), folder, mode);
    }
  }
  *failure = Quoted(folder) + " keeps being replaced while it is locked";
  return std::nullopt;
}

}  // namespace kiv::file::posix
