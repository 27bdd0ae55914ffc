// Journal lines: "<device> <inode> <path>", the path with "\\" and "\n" escaped.
#include "kiv/transfer/transfer_file_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "kiv/file/error_mapping.h"
#include "kiv/file/exceptions.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

bool ParseNumber(const std::string& text, size_t& at, uint64_t& value) {
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || next == begin || next == end || *next != ' ') return false;
  at = static_cast<size_t>(next - text.data()) + 1;
  return true;
}

[[noreturn]] void Throw(int error, const std::string& what, const fs::path& path) {
  file::ThrowForErrno(error, what + " " + path.string());
  throw file::UnknownException(what + " " + path.string());
}

}  // namespace

fs::path TransferFileJournal::PathOf(const fs::path& recordsFolder,
                                     const std::string& transferId) {
  return recordsFolder / (transferId + kSuffix);
}

std::string TransferFileJournal::FormatLine(const JournalEntry& entry) {
  std::string line = std::to_string(entry.identity.device) + " " +
                     std::to_string(entry.identity.inode) + " ";
  for (const char c : entry.path) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return line;
}

bool TransferFileJournal::ParseLine(const std::string& line, JournalEntry& entry) {
  size_t at = 0;
  JournalEntry parsed;
  if (!ParseNumber(line, at, parsed.identity.device)) return false;
  if (!ParseNumber(line, at, parsed.identity.inode)) return false;
  for (; at < line.size(); ++at) {
    char c = line[at];
    if (c == '\\') {
      if (++at == line.size()) return false;
      c = line[at] == 'n' ? '\n' : line[at];
      if (line[at] != 'n' && line[at] != '\\') return false;
    }
    parsed.path += c;
  }
  if (parsed.path.empty()) return false;
  entry = std::move(parsed);
  return true;
}

int TransferFileJournal::OpenForAppend(const fs::path& journal) {
  const auto open = [&journal] {
    int fd = -1;
    do {
      fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int fd = open();
  // The folder is made only when it is missing (the first file of a run), not for every file.
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(journal.parent_path(), ec);
    if (ec) Throw(ec.value(), "create", journal.parent_path());
    fd = open();
  }
  if (fd < 0) Throw(errno, "open", journal);
  return fd;
}

void TransferFileJournal::AppendTo(int fd, const fs::path& journal, const JournalEntry& entry) {
  const std::string line = FormatLine(entry) + "\n";
  // One write of a short line with O_APPEND: lines of concurrent writers never interleave.
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t put = ::write(fd, line.data() + written, line.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) Throw(put < 0 ? errno : ENOSPC, "append", journal);
    written += static_cast<size_t>(put);
  }
}

void TransferFileJournal::Append(const fs::path& journal, const JournalEntry& entry) {
  const int fd = OpenForAppend(journal);
  int error = 0;
  try {
    AppendTo(fd, journal, entry);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0 && errno != EINTR) error = errno;
  if (error != 0) Throw(error, "append", journal);
}

std::vector<JournalEntry> TransferFileJournal::Read(const fs::path& journal) {
  std::vector<JournalEntry> entries;
  int fd = -1;
  do {
    fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return entries;
    Throw(errno, "open", journal);
  }
  std::string text;
  char piece[4096];
  for (;;) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      Throw(error, "read", journal);
    }
    if (got == 0) break;
    text.append(piece, static_cast<size_t>(got));
  }
  ::close(fd);
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    JournalEntry entry;
    if (ParseLine(text.substr(start, end - start), entry)) entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

bool TransferFileJournal::Remove(const fs::path& journal) {
  std::error_code ec;
  return fs::remove(journal, ec);
}

}  // namespace kiv
