// Writes a whole buffer to a descriptor, going on after short writes and interrupted calls.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace kiv::file::posix {

// 0 once every byte of text is written, else the errno of the write that failed.
inline int WriteAll(int fd, std::string_view text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<size_t>(put);
  }
  return 0;
}

}  // namespace kiv::file::posix
