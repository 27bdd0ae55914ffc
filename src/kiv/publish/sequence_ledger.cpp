// The key's own record of the sequence numbers it signed.
#include "kiv/publish/sequence_ledger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "kiv/publish/publish_exception.h"
#include "kiv/publish/publish_names.h"

namespace kiv::publish {

namespace fs = std::filesystem;
using file::posix::UniqueFd;

namespace {

// Takes the error number as an argument so a caller can save errno before cleanup such as unlink
// overwrites it.
[[noreturn]] void FailErrno(const std::string& what, const fs::path& path, int error) {
  throw PublishException("cannot " + what + " " + Printable(path.string()) + ": " +
                         std::strerror(error));
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The whole text must be a decimal number that fits uint64_t: "-1", "12x" and values past 2^64−1
// are refused.
bool ParseSequence(const std::string& text, uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

void WriteAll(int fd, const std::string& text, const fs::path& path) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno("write", path, errno);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// Appends to the whole name rather than replacing the extension: "a/b.key" gives
// "a/b.key.sequences".
fs::path SequenceLedger::PathFor(const fs::path& keyFile) {
  return fs::path(keyFile.string() + ".sequences");
}

SequenceLedger::SequenceLedger(const fs::path& keyFile) : path_(PathFor(keyFile)) {
  // Locked on the key, not the ledger, because Record replaces the ledger by rename and a lock on
  // the old file would not cover the new one.
  lock_ = UniqueFd(open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!lock_.Valid()) FailErrno("open the secret key", keyFile, errno);
  // Blocks until another holder closes its descriptor; the lock lasts as long as lock_ stays open.
  while (flock(lock_.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) FailErrno("lock the secret key", keyFile, errno);
  }

  std::ifstream in(path_);
  if (!in) {
    std::error_code ec;
    // A ledger that does not exist means nothing has been signed yet; one that exists (even as a
    // dangling link) but cannot be opened is an error.
    if (fs::exists(fs::symlink_status(path_, ec))) FailErrno("read", path_, errno);
    return;
  }
  const auto garbled = [this](size_t number, const std::string& why) {
    throw PublishException("the sequence state " + Printable(path_.string()) + " line " +
                           std::to_string(number) + " " + why +
                           "; mend it (or remove the line) before signing again");
  };
  std::string line;
  // number counts every line, blank and comment ones included; repeated entries keep the highest
  // value, so 5 then 3 gives 5.
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> words = Words(line);
    uint64_t sequence = 0;
    if (words.size() == 4 && words[0] == "package") {
      if (!ParseSequence(words[3], sequence)) garbled(number, "has no valid sequence number");
      uint64_t& kept = entries_[{words[1], words[2]}];
      kept = std::max(kept, sequence);
    } else if (words.size() == 3 && words[0] == "node-list") {
      if (!ParseSequence(words[2], sequence)) garbled(number, "has no valid sequence number");
      // A node list is stored under an empty package id, which Highest, Record and Write use to
      // tell it from a package.
      uint64_t& kept = entries_[{words[1], ""}];
      kept = std::max(kept, sequence);
    } else {
      garbled(number, "is neither \"package P ID N\" nor \"node-list P N\"");
    }
  }
  if (in.bad()) FailErrno("read", path_, errno);
}

uint64_t SequenceLedger::Highest(const std::string& partnerId, const std::string& packageId) const {
  const auto it = entries_.find({partnerId, packageId});
  return it == entries_.end() ? 0 : it->second;
}

// Map order sorts by partner, then package, with a partner's node list first, so equal entries
// give equal text.
std::string SequenceLedger::Write(
    const std::map<std::pair<std::string, std::string>, uint64_t>& entries) {
  std::string text =
      "# The highest sequence number this key signed, per package and node list (kiv).\n";
  for (const auto& [ids, sequence] : entries) {
    if (ids.second.empty()) {
      text += "node-list " + ids.first + " " + std::to_string(sequence) + "\n";
    } else {
      text += "package " + ids.first + " " + ids.second + " " + std::to_string(sequence) + "\n";
    }
  }
  return text;
}

void SequenceLedger::Record(const std::string& partnerId, const std::string& packageId,
                            uint64_t sequence) {
  // Works on a copy, so entries_ changes only once the new file is in place and a failed write
  // leaves memory matching the disk.
  auto entries = entries_;
  uint64_t& kept = entries[{partnerId, packageId}];
  if (kept >= sequence) return;
  kept = sequence;
  const std::string text = Write(entries);

  // Written in the same folder so the rename stays on one file system and replaces the ledger in
  // one step.
  const fs::path temporary =
      path_.parent_path() / ("." + path_.filename().string() + ".tmp-" + std::to_string(getpid()));
  {
    UniqueFd fd(
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) FailErrno("create", temporary, errno);
    try {
      WriteAll(fd.Get(), text, temporary);
      // Flushed before the rename, so the name never points at contents that have not reached the
      // disk.
      if (fsync(fd.Get()) != 0) FailErrno("write", temporary, errno);
      if (const int error = fd.Close(); error != 0) FailErrno("write", temporary, error);
    } catch (const PublishException&) {
      // The temporary file is removed before the failure is passed on.
      unlink(temporary.c_str());
      throw;
    }
  }
  if (rename(temporary.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    FailErrno("replace", path_, error);
  }
  // The rename itself reaches the disk with the folder.
  UniqueFd folder(open(path_.parent_path().empty() ? "." : path_.parent_path().c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid()) fsync(folder.Get());
  entries_ = std::move(entries);
}

}  // namespace kiv::publish
