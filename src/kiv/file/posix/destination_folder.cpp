// Making, checking, flushing and taking back a destination folder with POSIX calls.
#include "kiv/file/destination_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "kiv/file/posix/unique_fd.h"

namespace kiv::file {

namespace fs = std::filesystem;

int FlushFolder(const fs::path& folder) {
  posix::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  return ::fsync(fd.Get()) == 0 || errno == EINVAL ? 0 : errno;
}

PreparedDestination PrepareDestinationFolder(const std::string& destination, bool sync,
                                             const std::string& named) {
  PreparedDestination result;
  const std::string what = named + " \"" + destination + "\"";
  std::error_code ec;
  // The folders that do not exist yet, outermost first (a link is an entry that exists, even one
  // that leads nowhere).
  for (fs::path folder = fs::path(destination).lexically_normal();
       folder.has_relative_path() && !fs::exists(fs::symlink_status(folder, ec));
       folder = folder.parent_path()) {
    if (!folder.has_filename()) continue;
    result.made.insert(result.made.begin(), folder);
  }
  // What is there already must be a folder: the destination itself, or the nearest entry above
  // the folders still to make.
  const fs::path existing = result.made.empty() ? fs::path(destination).lexically_normal()
                                                : result.made.front().parent_path();
  if (!existing.empty() && !fs::is_directory(existing, ec)) {
    result.problem = result.made.empty()
                         ? what + " is not a folder"
                         : what + " lies below \"" + existing.string() + "\", which is not a folder";
    result.made.clear();
    return result;
  }
  fs::create_directories(destination, ec);
  if (ec) {
    result.problem = what + " cannot be made: " + ec.message();
    return result;
  }
  if (!fs::is_directory(destination, ec)) {
    result.problem = what + " is not a folder";
    return result;
  }
  if (::access(destination.c_str(), W_OK | X_OK) != 0) {
    result.problem = what + " cannot be written: " + std::strerror(errno);
    return result;
  }
  if (sync) {
    for (auto folder = result.made.rbegin(); folder != result.made.rend(); ++folder) {
      const fs::path above = folder->parent_path();
      if (const int error = FlushFolder(above); error != 0) {
        result.problem =
            what + ": \"" + above.string() + "\" cannot be flushed: " + std::strerror(error);
        return result;
      }
    }
  }
  return result;
}

void RemoveMadeFolders(const std::vector<fs::path>& made) {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    if (::rmdir(folder->c_str()) != 0 && errno != ENOENT) return;
  }
}

}  // namespace kiv::file
