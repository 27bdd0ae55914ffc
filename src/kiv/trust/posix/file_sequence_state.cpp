// Sequence state file: "kiv-sequences 1" then lines "<hex partner> <hex package> <decimal>".
// The ids are written in hexadecimal so that no id can break a line; a file that does not
// parse is an error, never an empty state.
#include "kiv/trust/posix/file_sequence_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

namespace kiv::trust::posix {

namespace {

constexpr const char* kHeader = "kiv-sequences 1";

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw SequenceStateException(what + " " + path.string() + ": " + std::strerror(error));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

using Key = std::pair<std::string, std::string>;  // hex partner, hex package

std::map<Key, uint64_t> ParseState(const std::string& text, const std::filesystem::path& path) {
  std::map<Key, uint64_t> state;
  if (text.empty()) return state;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kHeader) {
    throw SequenceStateException("the sequence state " + path.string() + " is not readable");
  }
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string partner, package, number, extra;
    fields >> partner >> package >> number;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (partner.empty() || package.empty() || error != std::errc() ||
        end != number.data() + number.size() || (fields >> extra)) {
      throw SequenceStateException("the sequence state " + path.string() + " is not readable");
    }
    state[{partner, package}] = value;
  }
  return state;
}

std::string ReadAll(int fd, const std::filesystem::path& path) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read", path, errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > (16u << 20)) {
      throw SequenceStateException("the sequence state " + path.string() + " is too large");
    }
  }
  return text;
}

void WriteAll(int fd, const std::string& text, const std::filesystem::path& path) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

SequenceVerdict FileSequenceState::Accept(const std::string& partnerId,
                                          const std::string& packageId, uint64_t sequence) {
  std::error_code error;
  if (folder_.has_parent_path()) std::filesystem::create_directories(folder_.parent_path(), error);
  if (error) Fail("cannot create", folder_.parent_path(), error.value());
  // The folder itself is the client's own: nobody else reads what it accepted.
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot create", folder_, errno);

  const std::filesystem::path lockPath = folder_ / (std::string(kFileName) + ".lock");
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.Get() < 0) Fail("cannot open", lockPath, errno);
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) Fail("cannot lock", lockPath, errno);
  }

  const std::filesystem::path path = folder_ / kFileName;
  std::string text;
  {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.Get() >= 0) {
      text = ReadAll(file.Get(), path);
    } else if (errno != ENOENT) {
      Fail("cannot open", path, errno);
    }
  }
  std::map<Key, uint64_t> state = ParseState(text, path);
  const Key key{Hex(partnerId), Hex(packageId)};
  SequenceVerdict verdict;
  if (auto found = state.find(key); found != state.end()) verdict.highest = found->second;
  if (sequence < verdict.highest) return verdict;
  verdict.accepted = true;
  if (sequence == verdict.highest && state.count(key)) return verdict;

  state[key] = sequence;
  std::string out = std::string(kHeader) + "\n";
  for (const auto& [k, value] : state) {
    out += k.first + " " + k.second + " " + std::to_string(value) + "\n";
  }
  // A new file renamed over the old one: a crash leaves the old state or the new, never half.
  const std::filesystem::path temporary = folder_ / (std::string(kFileName) + ".new");
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.Get() < 0) Fail("cannot create", temporary, errno);
  try {
    WriteAll(file.Get(), out, temporary);
    if (::fsync(file.Get()) != 0) Fail("cannot flush", temporary, errno);
    if (::close(file.Release()) != 0) Fail("cannot close", temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) Fail("cannot replace", path, errno);
  } catch (...) {
    // A new state that did not make it leaves nothing behind (a full disk, say).
    ::unlink(temporary.c_str());
    throw;
  }
  Fd directory(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() >= 0) ::fsync(directory.Get());
  return verdict;
}

}  // namespace kiv::trust::posix
