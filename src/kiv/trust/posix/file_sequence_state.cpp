// The trust state file: its text is trust_state.h's; this file keeps it safe on a POSIX disk.
#include "kiv/trust/posix/file_sequence_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <utility>

namespace kiv::trust::posix {

namespace {

// Always throws, with a message of the form "what path: system error text".
[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw SequenceStateException(what + " " + path.string() + ": " + std::strerror(error));
}

// Owns a descriptor and closes it on scope exit. Release hands it over so a close error can be
// checked, and the destructor then skips it.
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

// Reads until end of file, retrying EINTR. The size cap, 16 << 20 = 16,777,216 bytes, is checked
// after each append, so a file just over it is refused.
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

// Retries on EINTR and continues after partial writes until every byte is written or another error
// throws.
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

// Writes text to path through a new file renamed over it: a crash leaves the old state or the
// new, never half of one.
void ReplaceFile(const std::filesystem::path& folder, const std::filesystem::path& path,
                 const std::string& text) {
  const std::filesystem::path temporary = folder / (path.filename().string() + ".new");
  // Mode 0600 applies to the new file, which then replaces the state file and keeps that mode.
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.Get() < 0) Fail("cannot create", temporary, errno);
  try {
    WriteAll(file.Get(), text, temporary);
    if (::fsync(file.Get()) != 0) Fail("cannot flush", temporary, errno);
    // Close goes through Release so its error is reported, and the destructor does not close the
    // descriptor a second time.
    if (::close(file.Release()) != 0) Fail("cannot close", temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) Fail("cannot replace", path, errno);
  } catch (const SequenceStateException&) {
    // A new state that did not make it leaves nothing behind (a full disk, say); the error goes
    // on to the caller.
    ::unlink(temporary.c_str());
    throw;
  }
  // Syncing the folder makes the rename durable. A folder that cannot be opened is not an error.
  Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() >= 0) ::fsync(directory.Get());
}

// Makes the folder with an empty state when it does not exist; true when this call made it.
bool MakeFolder(const std::filesystem::path& folder) {
  // lstat does not follow links, so a link at the folder path, even one to a folder, is refused as
  // not a folder.
  struct stat status {};
  if (::lstat(folder.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) {
      throw SequenceStateException("the state folder " + folder.string() + " is not a folder");
    }
    return false;
  }
  if (errno != ENOENT) Fail("cannot look at", folder, errno);
  std::error_code error;
  const std::filesystem::path parent =
      folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
  std::filesystem::create_directories(parent, error);
  if (error) Fail("cannot create", parent, error.value());
  // The folder is the client's own: nobody else reads what it accepted.
  std::string pattern = (parent / (folder.filename().string() + ".new-XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700 under a unique name. A complete folder with its state
  // file is built there before it appears under the real name.
  if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create a folder in", parent, errno);
  const std::filesystem::path made = pattern;
  try {
    ReplaceFile(made, made / FileSequenceState::kFileName, WriteTrustState(TrustState{}));
  } catch (const SequenceStateException&) {
    std::filesystem::remove_all(made, error);
    throw;
  }
  // If another process renamed its folder into place first, rename fails with EEXIST or ENOTEMPTY.
  // This one is removed and the existing state is used.
  if (::rename(made.c_str(), folder.c_str()) != 0) {
    const int why = errno;
    std::filesystem::remove_all(made, error);
    // Another process made it first: its state is the one to use.
    if (why == EEXIST || why == ENOTEMPTY) return false;
    Fail("cannot create", folder, why);
  }
  Fd directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() >= 0) ::fsync(directory.Get());
  return true;
}

TrustState ReadState(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / FileSequenceState::kFileName;
  // O_NOFOLLOW refuses a link in place of the state file.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.Get() < 0) {
    const int why = errno;
    // A missing file inside an existing folder means lost state, since MakeFolder never leaves a
    // folder without its file.
    if (why == ENOENT) {
      throw SequenceStateException(
          "the state folder " + folder.string() + " holds no state file: what was accepted " +
          "before is lost (remove the folder to start again without it)");
    }
    Fail("cannot open", path, why);
  }
  const std::string text = ReadAll(file.Get(), path);
  try {
    return ParseTrustState(text);
  } catch (const SequenceStateException& e) {
    throw SequenceStateException("the sequence state " + path.string() + " is not readable (" +
                                 e.what() + "): what was accepted before is lost (remove the " +
                                 "folder " + folder.string() + " to start again without it)");
  }
}

}  // namespace

bool FileSequenceState::Prepare() {
  const bool made = MakeFolder(folder_);
  // When the folder already existed, reading it proves the state file parses, throwing otherwise.
  if (!made) Read();
  return made;
}

TrustState FileSequenceState::Read() {
  TrustState state;
  // Reading goes through Update so it happens under the lock. Returning false means nothing is
  // written.
  Update([&state](TrustState& kept) {
    state = kept;
    return false;
  });
  return state;
}

void FileSequenceState::Update(const std::function<bool(TrustState&)>& change) {
  // Called on every update, so a folder removed meanwhile is made again with an empty state.
  MakeFolder(folder_);
  // The lock is on a separate file because the state file is replaced by rename: a lock held on
  // the old file would not exclude a process that opens the new one.
  const std::filesystem::path lockPath = folder_ / (std::string(kFileName) + ".lock");
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.Get() < 0) Fail("cannot open", lockPath, errno);
  // Blocks until the lock is granted, retrying EINTR. The lock is released when `lock` closes on
  // return, after the write.
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) Fail("cannot lock", lockPath, errno);
  }
  TrustState state = ReadState(folder_);
  if (!change(state)) return;
  ReplaceFile(folder_, folder_ / kFileName, WriteTrustState(state));
}

SequenceVerdict FileSequenceState::Accept(const std::string& partnerId,
                                          const std::string& packageId, uint64_t sequence) {
  SequenceVerdict verdict;
  Update([&](TrustState& state) {
    // Comparing with a copy writes the file only when AcceptSequence changed the state. A refused
    // lower sequence leaves it equal, so nothing is written.
    const TrustState before = state;
    verdict = AcceptSequence(state, partnerId, packageId, sequence, std::string());
    return !(state == before);
  });
  return verdict;
}

}  // namespace kiv::trust::posix
