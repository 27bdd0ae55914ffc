#include "kiv/pipeline/posix/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kiv/file/error_mapping.h"

namespace kiv::posix {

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
  return 0;
}

}  // namespace kiv::posix
