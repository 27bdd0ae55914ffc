// Atomic replacement of published files.
#include "kiv/publish/atomic_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "kiv/publish/publish_exception.h"

namespace kiv::publish {

namespace {

// Turns an errno value into a PublishException naming the operation and the path, for example
// "cannot create /srv/x/.m.xml.tmp-42: Permission denied".
[[noreturn]] void Fail(const std::filesystem::path& path, const char* operation, int error) {
  throw PublishException("cannot " + std::string(operation) + " " + path.string() + ": " +
                         std::strerror(error));
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) Fail(path.parent_path(), "create the folder", ec.value());

  // The temporary file lies in the same folder as path, so the final rename stays on one file
  // system and replaces path in one step. The process id in the name keeps two publishing
  // processes from writing the same temporary file.
  const std::filesystem::path temporary =
      path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(getpid()));
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(temporary, "create", errno);
  size_t done = 0;
  // write may take fewer bytes than asked for, so the loop resumes at done until all of text is
  // out. A write interrupted by a signal is retried.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      unlink(temporary.c_str());
      Fail(temporary, "write", error);
    }
    done += static_cast<size_t>(n);
  }
  // A failing close can be the first report of a failed write, so it is treated as one and the
  // temporary file is removed.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    Fail(temporary, "write", error);
  }
  // rename replaces an existing path atomically; until it succeeds, readers still see the old
  // file.
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    Fail(path, "replace", error);
  }
}

}  // namespace kiv::publish
