// Journal lines, paths with "\\", "\n" and tab escaped:
//   "<device> <inode> <path>"                      a file created in place (older journals)
//   "S <existed> <temporary path>\t<path>"          a temporary file about to be created
//   "R <device> <inode> <existed> <path>"          a temporary file renamed over path
//   "F <path>"                                     a folder about to be created
//   "X <transfer id>"                              superseded by that transfer
#include "kiv/transfer/transfer_file_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <system_error>

#include "kiv/file/error_mapping.h"
#include "kiv/file/exceptions.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Reads a decimal number at offset at, requires a space right after it, and moves at past that
// space. For example, "12 34 a" with at 0 gives 12 and at 3. It fails when there are no digits, on
// overflow, or when the number ends the text.
bool ParseNumber(const std::string& text, size_t& at, uint64_t& value) {
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || next == begin || next == end || *next != ' ') return false;
  at = static_cast<size_t>(next - text.data()) + 1;
  return true;
}

// If ThrowForErrno returns without throwing, UnknownException is thrown so the function keeps its
// noreturn promise.
[[noreturn]] void Throw(int error, const std::string& what, const fs::path& path) {
  file::ThrowForErrno(error, what + " " + path.string());
  throw file::UnknownException(what + " " + path.string());
}

}  // namespace

fs::path TransferFileJournal::PathOf(const fs::path& recordsFolder,
                                     const std::string& transferId) {
  // For example, folder "/r" and id "abc" give "/r/abc.files".
  return recordsFolder / (transferId + kSuffix);
}

namespace {

// A raw newline would end the journal line early, and a raw tab would be read as the separator in
// a Staged line. For example, a, tab, b is written as a, backslash, t, b.
void Escape(const std::string& path, std::string& line) {
  for (const char c : path) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      line += c;
    }
  }
}

// Unescapes text[at, end) into path; false on a broken escape or an empty path.
bool Unescape(const std::string& text, size_t at, size_t end, std::string& path) {
  for (; at < end; ++at) {
    char c = text[at];
    if (c == '\\') {
      // A backslash that is the last character of the range is a broken escape.
      if (++at == end) return false;
      switch (text[at]) {
        case 'n':
          c = '\n';
          break;
        case 't':
          c = '\t';
          break;
        case '\\':
          c = '\\';
          break;
        default:
          return false;
      }
    }
    path += c;
  }
  // The result is appended to path, so callers pass an empty string. An empty decoded path fails
  // the parse.
  return !path.empty();
}

bool ParseFlag(const std::string& text, size_t& at, bool& flag) {
  // The size test guards the read of text[at + 1]. The required space means a flag can never end
  // the line.
  if (at + 1 >= text.size() || (text[at] != '0' && text[at] != '1') || text[at + 1] != ' ') {
    return false;
  }
  flag = text[at] == '1';
  at += 2;
  return true;
}

}  // namespace

// Each kind writes its own prefix, and the escaped path always comes last, so ParseLine can take
// the rest of the line as the path. For example, Renamed with device 5, inode 9, existed true and
// path "d/f" gives "R 5 9 1 d/f".
std::string TransferFileJournal::FormatLine(const JournalEntry& entry) {
  std::string line;
  switch (entry.kind) {
    case JournalKind::Created:
      // Created lines have no letter and start with the device number's digits, which is how
      // ParseLine tells them apart.
      line = std::to_string(entry.identity.device) + " " + std::to_string(entry.identity.inode) +
             " ";
      break;
    case JournalKind::Staged:
      line = std::string("S ") + (entry.existed ? "1 " : "0 ");
      // The staged path is escaped too, so no tab inside it can be taken for the separator.
      Escape(entry.stagedPath, line);
      line += '\t';
      break;
    case JournalKind::Renamed:
      line = "R " + std::to_string(entry.identity.device) + " " +
             std::to_string(entry.identity.inode) + (entry.existed ? " 1 " : " 0 ");
      break;
    case JournalKind::Folder:
      line = "F ";
      break;
    case JournalKind::Superseded:
      line = "X ";
      break;
  }
  Escape(entry.path, line);
  return line;
}

bool TransferFileJournal::ParseLine(const std::string& line, JournalEntry& entry) {
  size_t at = 0;
  JournalEntry parsed;
  // A line is lettered only when its first character is not a digit and its second is a space. For
  // example, "5 9 p" has a space second but starts with a digit, so it is parsed as a Created
  // line.
  if (line.size() > 2 && line[1] == ' ' && !(line[0] >= '0' && line[0] <= '9')) {
    at = 2;
    switch (line[0]) {
      case 'S': {
        parsed.kind = JournalKind::Staged;
        if (!ParseFlag(line, at, parsed.existed)) return false;
        // Tabs inside the staged path were escaped, so the first raw tab is the separator.
        const size_t tab = line.find('\t', at);
        if (tab == std::string::npos) return false;
        if (!Unescape(line, at, tab, parsed.stagedPath)) return false;
        at = tab + 1;
        break;
      }
      case 'R':
        parsed.kind = JournalKind::Renamed;
        if (!ParseNumber(line, at, parsed.identity.device)) return false;
        if (!ParseNumber(line, at, parsed.identity.inode)) return false;
        if (!ParseFlag(line, at, parsed.existed)) return false;
        break;
      case 'F':
        parsed.kind = JournalKind::Folder;
        break;
      case 'X':
        parsed.kind = JournalKind::Superseded;
        break;
      // An unknown letter rejects the whole line.
      default:
        return false;
    }
  } else {
    if (!ParseNumber(line, at, parsed.identity.device)) return false;
    if (!ParseNumber(line, at, parsed.identity.inode)) return false;
  }
  // Fields are built in parsed and moved into entry only on success, so a rejected line leaves the
  // caller's entry untouched.
  if (!Unescape(line, at, line.size(), parsed.path)) return false;
  entry = std::move(parsed);
  return true;
}

// Entries are replayed in order, so a later line about a path overrides an earlier one.
JournalClaims TransferFileJournal::Claims(const std::vector<JournalEntry>& entries) {
  JournalClaims claims;
  std::map<std::string, file::FileIdentity> created;
  std::set<std::string> staged;
  std::set<std::string> folders;
  for (const JournalEntry& entry : entries) {
    switch (entry.kind) {
      case JournalKind::Created:
        created[entry.path] = entry.identity;
        break;
      case JournalKind::Staged:
        staged.insert(entry.stagedPath);
        // A Staged line that found a file under path drops any earlier claim on that path.
        if (entry.existed) created.erase(entry.path);
        break;
      case JournalKind::Renamed:
        // A rename over a file that already stood there drops the claim. Otherwise the path is
        // claimed with the renamed file's identity. For example, Created "a" with identity 1
        // followed by Renamed "a" with existed 0 and identity 2 leaves "a" claimed with identity
        // 2.
        if (entry.existed) {
          created.erase(entry.path);
        } else {
          created[entry.path] = entry.identity;
        }
        break;
      case JournalKind::Folder:
        folders.insert(entry.path);
        break;
      case JournalKind::Superseded:
        // Only claims on final files are cleared. Staged files and folders named before this line
        // stay claimed.
        created.clear();
        break;
    }
  }
  // Sets and the map yield sorted lists without duplicates, with the final files ordered by path.
  claims.stagedFiles.assign(staged.begin(), staged.end());
  claims.createdFiles.assign(created.begin(), created.end());
  claims.createdFolders.assign(folders.rbegin(), folders.rend());
  // Deepest first: a folder's path sorts before the paths inside it, so the reverse order
  // visits the inside first.
  return claims;
}

int TransferFileJournal::OpenForAppend(const fs::path& journal) {
  const auto open = [&journal] {
    int fd = -1;
    do {
      // O_NOFOLLOW refuses a symbolic link at the journal's path. O_CLOEXEC keeps the descriptor
      // out of child processes. New journals get mode 0600.
      fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int fd = open();
  // The folder is made only when it is missing (the first file of a run), not for every file.
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    // The open is retried once after the folder is made. A failure to make the folder is reported
    // with the folder's path.
    fs::create_directories(journal.parent_path(), ec);
    if (ec) Throw(ec.value(), "create", journal.parent_path());
    fd = open();
  }
  // errno still holds the last open's failure, because nothing runs between that open and this
  // call.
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
    // A write that returns zero is reported as ENOSPC, so the loop cannot spin without progress.
    if (put <= 0) Throw(put < 0 ? errno : ENOSPC, "append", journal);
    written += static_cast<size_t>(put);
  }
}

void TransferFileJournal::Append(const fs::path& journal, const JournalEntry& entry) {
  // Each call opens, writes one line and closes. Writers with many entries use OpenForAppend and
  // AppendTo instead.
  const int fd = OpenForAppend(journal);
  int error = 0;
  try {
    AppendTo(fd, journal, entry);
  } catch (...) {
    // Whatever failed, the descriptor is closed and the error goes on.
    ::close(fd);
    throw;
  }
  // An interrupted close is not counted as a failure. Any other close error is thrown after the
  // line was written.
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
    // A journal that does not exist yet counts as empty, not as an error.
    if (errno == ENOENT) return entries;
    Throw(errno, "open", journal);
  }
  std::string text;
  char piece[4096];
  for (;;) {
    // The whole journal is read into memory in 4096-byte pieces, and EINTR is retried.
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is saved before close, which may overwrite it.
      const int error = errno;
      ::close(fd);
      Throw(error, "read", journal);
    }
    if (got == 0) break;
    text.append(piece, static_cast<size_t>(got));
  }
  ::close(fd);
  size_t start = 0;
  // Only newline-terminated text is parsed, so a last line cut short is ignored. Unparseable lines
  // are dropped without an error.
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    JournalEntry entry;
    if (ParseLine(text.substr(start, end - start), entry)) entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

bool TransferFileJournal::Remove(const fs::path& journal) {
  std::error_code ec;
  // The error_code overload never throws. False covers both a missing journal and a failed
  // removal.
  return fs::remove(journal, ec);
}

}  // namespace kiv
