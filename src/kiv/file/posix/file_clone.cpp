// Placing a file by hard link, reflink clone or copy, reading the placed bytes once.
#include "kiv/file/posix/file_clone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/file/posix/unique_fd.h"
#include "kiv/file/posix/write_all.h"

namespace kiv::file::posix {

namespace {

// Each read, and each onBlock call, handles at most 1 << 20 = 1048576 bytes; a 3 MiB file takes
// three full blocks and then a read of 0.
constexpr size_t kBlockSize = 1 << 20;

// Takes the result by value, so the placing reached before the failure (Linked, Cloned or Copied)
// goes back to the caller with the errno.
FileCloneResult Failed(FileCloneResult result, const char* operation,
                       const std::filesystem::path& path, int error) {
  result.error = error;
  result.operation = operation;
  result.path = path;
  return result;
}

}  // namespace

FileCloneResult CloneOrLinkOrCopy(int from, const std::filesystem::path& fromPath,
                                  const std::filesystem::path& target, mode_t mode, bool allowLink,
                                  const std::function<void(const char*, size_t)>& onBlock) {
  FileCloneResult result;
  if (allowLink) {
    // Linking the /proc entry with AT_SYMLINK_FOLLOW links the open file itself, even if fromPath
    // now names something else.
    const std::string self = "/proc/self/fd/" + std::to_string(from);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      result.placing = FilePlacing::Linked;
    }
  }
  UniqueFd out;
  if (result.placing != FilePlacing::Linked) {
    // O_EXCL makes an existing target fail here as "create" with EEXIST instead of being
    // overwritten.
    out = UniqueFd(open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!out.Valid()) return Failed(result, "create", target, errno);
    // A failed FICLONE is not an error: placing stays Copied, and the loop below writes each block
    // read into out.
    if (ioctl(out.Get(), FICLONE, from) == 0) result.placing = FilePlacing::Cloned;
  }

  // What target holds is read: the clone itself when there is one, else the source's bytes as
  // they are read and written (for a link, the very same file).
  const bool cloned = result.placing == FilePlacing::Cloned;
  const bool copying = result.placing == FilePlacing::Copied;
  const int readFrom = cloned ? out.Get() : from;
  const std::filesystem::path& readPath = cloned ? target : fromPath;
  posix_fadvise(readFrom, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> block(kBlockSize);
  while (true) {
    const ssize_t n = read(readFrom, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(result, "read", readPath, errno);
    if (n == 0) break;
    onBlock(block.data(), static_cast<size_t>(n));
    if (copying) {
      if (const int error =
              WriteAll(out.Get(), std::string_view(block.data(), static_cast<size_t>(n)));
          error != 0) {
        return Failed(result, "write", target, error);
      }
    }
  }
  // After a link, out was never opened. A close error is reported as "write", since the file
  // system can report a failed write only at close.
  if (out.Valid()) {
    if (const int error = out.Close(); error != 0) return Failed(result, "write", target, error);
  }
  return result;
}

}  // namespace kiv::file::posix
