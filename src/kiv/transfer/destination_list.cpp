// Lines: "kiv-destination 1", "dest <path>", "package <partner/package>", then "file <size> <chunk size> <crc,crc,...>
// <path>" and "folder <path>", paths with "\\" and "\n" escaped.
#include "kiv/transfer/destination_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kiv/file/posix/unique_fd.h"
#include "kiv/file/posix/write_all.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Only backslash and newline are changed, which keeps every record on one line and lets Unescape
// invert the result exactly. For example, a\b becomes a\\b. Spaces stay as they are, because each
// value runs to the end of its line.
std::string Escape(const std::string& path) {
  std::string text;
  for (const char c : path) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

// Reverses Escape. It fails on a backslash at the end, on any escape other than \n or \\, and on
// an empty result, so no record reads back with an empty value.
bool Unescape(const std::string& text, std::string& path) {
  path.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      path += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == 'n') {
      path += '\n';
    } else if (text[i] == '\\') {
      path += '\\';
    } else {
      return false;
    }
  }
  return !path.empty();
}

}  // namespace

// weakly_canonical resolves the existing part of the path, with absolute as the fallback, and
// lexically_normal drops "." and "..". This way different spellings of one folder map to the same
// list file.
fs::path DestinationList::PathOf(const fs::path& recordsFolder, const std::string& destination) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(destination, ec);
  if (ec) canonical = fs::absolute(destination, ec);
  const std::string key = canonical.lexically_normal().string();
  // FNV-1a, twice with different offsets: a stable name for the folder's path.
  const auto fnv = [&key](uint64_t hash) {
    for (const char c : key) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ULL;
    }
    return hash;
  };
  char name[33];
  std::snprintf(name, sizeof name, "%016llx%016llx",
                static_cast<unsigned long long>(fnv(14695981039346656037ULL)),
                static_cast<unsigned long long>(fnv(0x9e3779b97f4a7c15ULL)));
  return recordsFolder / "destinations" / (std::string(name) + ".list");
}

// A file that cannot be opened returns false without a failure text. Records are parsed into a
// local list, so list is changed only when the whole file parses.
bool DestinationList::Read(const fs::path& path, DestinationList& list, std::string* failure) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const auto fail = [&](const std::string& why) {
    if (failure) *failure = path.string() + ": " + why;
    return false;
  };
  std::string line;
  if (!std::getline(in, line) || line != "kiv-destination 1") return fail("not a destination list");
  DestinationList read;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    // For these kinds, everything after the first space is one escaped value, so a value may
    // contain spaces.
    if (kind == "dest" || kind == "folder" || kind == "package") {
      const size_t space = line.find(' ');
      std::string value;
      if (space == std::string::npos || !Unescape(line.substr(space + 1), value)) {
        return fail("a broken line");
      }
      if (kind == "dest") {
        read.destination = value;
      } else if (kind == "package") {
        read.package = value;
      } else {
        read.folders.push_back(value);
      }
    } else if (kind == "file") {
      DestinationFile file;
      std::string checksums;
      // "-" stands for an empty checksum list; otherwise the field holds comma-separated hex
      // values.
      if (!(fields >> file.size >> file.chunkSize >> checksums)) return fail("a broken line");
      if (checksums != "-") {
        std::istringstream list(checksums);
        std::string one;
        while (std::getline(list, one, ',')) {
          try {
            file.checksums.push_back(static_cast<uint32_t>(std::stoul(one, nullptr, 16)));
          } catch (const std::exception&) {
            return fail("a broken checksum");
          }
        }
      }
      std::string rest;
      // Exactly one space, then the rest of the line is the path. For example, "file 10 4 a1,b2 my
      // file" gives the path "my file".
      if (fields.get() != ' ' || !std::getline(fields, rest) || !Unescape(rest, file.path)) {
        return fail("a broken line");
      }
      read.files.push_back(std::move(file));
    } else if (!kind.empty()) {
      return fail("an unknown line");
    }
  }
  list = std::move(read);
  return true;
}

// Writes the header, dest, package (only when set), the files, then the folders; Read accepts the
// records in any order.
void DestinationList::Write(const fs::path& path, const DestinationList& list, bool sync) {
  std::ostringstream out;
  out << "kiv-destination 1\n";
  out << "dest " << Escape(list.destination) << "\n";
  if (!list.package.empty()) out << "package " << Escape(list.package) << "\n";
  for (const DestinationFile& file : list.files) {
    out << "file " << file.size << " " << file.chunkSize << " ";
    if (file.checksums.empty()) out << "-";
    for (size_t i = 0; i < file.checksums.size(); ++i) {
      if (i != 0) out << ",";
      // Switching back to decimal keeps the next file's size and chunk size decimal.
      out << std::hex << file.checksums[i] << std::dec;
    }
    out << " " << Escape(file.path) << "\n";
  }
  for (const std::string& folder : list.folders) out << "folder " << Escape(folder) << "\n";
  const std::string text = out.str();

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw std::runtime_error("create " + path.parent_path().string() + ": " + ec.message());
  // Writing to path + ".new" and renaming it over path means a reader sees either the old list or
  // the new one whole.
  const fs::path temp = path.string() + ".new";
  file::posix::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.Valid()) throw std::runtime_error("create " + temp.string() + ": " + std::strerror(errno));
  // The first failing step's error is kept; fsync runs only with sync, and Close can report a
  // failed write too.
  int error = file::posix::WriteAll(fd.Get(), text);
  if (error == 0 && sync && ::fsync(fd.Get()) != 0) error = errno;
  if (error == 0) error = fd.Close();
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  // On any failure the temporary file is removed and the old list stays as it was.
  if (error != 0) {
    ::unlink(temp.c_str());
    throw std::runtime_error("write " + path.string() + ": " + std::strerror(error));
  }
}

// Linear scan with exact byte comparison; returns the first match, or nullptr when no file has
// that path.
const DestinationFile* DestinationList::Find(const std::string& path) const {
  for (const DestinationFile& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace kiv
