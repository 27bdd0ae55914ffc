// A file placed under a new name as cheaply as the file system allows: a hard link of the very
// file, a reflink clone that shares its extents until either side is written, or a copy.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace kiv::file::posix {

enum class FilePlacing : uint8_t { Linked, Cloned, Copied };

struct FileCloneResult {
  FilePlacing placing = FilePlacing::Copied;
  // 0 once the file is placed and read through. Else the errno of the step that failed:
  // operation ("create", "read" or "write") on path.
  int error = 0;
  const char* operation = "";
  std::filesystem::path path;
};

// Places the regular file open for reading as from (fromPath names it in the result) at target,
// which must not exist: with allowLink a hard link of that very file (not of its path again)
// where the file system allows one, else a reflink clone created with mode where it offers
// one, else a copy. Whatever it did, it reads what target now holds once from start to end and
// hands each block to onBlock, so that the placed bytes can be checksummed without a second
// pass. The file system's failures come back in the result, not as exceptions; a target made
// before a failure is left for the caller.
FileCloneResult CloneOrLinkOrCopy(int from, const std::filesystem::path& fromPath,
                                  const std::filesystem::path& target, mode_t mode, bool allowLink,
                                  const std::function<void(const char*, size_t)>& onBlock);

}  // namespace kiv::file::posix
