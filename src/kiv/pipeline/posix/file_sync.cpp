// Flushing a downloaded file and the folders on its way to the disk.
#include "kiv/pipeline/posix/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "kiv/file/error_mapping.h"

namespace kiv::posix {

namespace {

std::atomic<FlushObserver*> observer{nullptr};

void Flushed(const std::string& path, bool folder) {
  if (FlushObserver* current = observer.load(std::memory_order_acquire)) {
    current->OnFlushed(path, folder);
  }
}

// 0, or the errno of the failure; a missing or unreadable folder gives its open error.
int SyncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot flush a folder at all; there is nothing more to wait for.
    if (errno != EINVAL) error = errno;
    break;
  }
  ::close(fd);
  if (error == 0) Flushed(path, true);
  return error;
}

}  // namespace

void SetFlushObserver(FlushObserver* newObserver) {
  observer.store(newObserver, std::memory_order_release);
}

FileSync::FileSync(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    kiv::file::ThrowForErrno(error, "open for flushing " + path);
  }
}

FileSync::~FileSync() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSync::StartWriteBack(uint64_t offset, uint64_t length) noexcept {
  if (length == 0) return;
  (void)::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

int FileSync::Sync() noexcept {
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) return errno;
  }
  Flushed(path_, false);
  return 0;
}

int SyncFolders(const std::string& destination, const std::string& relativePath) noexcept {
  namespace fs = std::filesystem;
  try {
    const fs::path root(destination);
    // Innermost first: a folder is flushed before the one that holds its entry.
    for (fs::path folder = fs::path(relativePath).lexically_normal().parent_path();
         !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
      if (const int error = SyncFolder((root / folder).string())) return error;
    }
    if (const int error = SyncFolder(root.string())) return error;
    fs::path normal = root.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    if (normal.has_filename()) {
      const fs::path above = normal.has_parent_path() ? normal.parent_path() : fs::path(".");
      (void)SyncFolder(above.string());
    }
    return 0;
  } catch (...) {
    // Only the path arithmetic throws, out of memory; the system calls answer their errno.
    return ENOMEM;
  }
}

}  // namespace kiv::posix
