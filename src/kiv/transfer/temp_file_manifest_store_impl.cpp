// Record files below the temporary folder. Writing goes through a temporary file and a hard link,
// so a reader never sees half a record and an existing record is never replaced.
#include "kiv/transfer/temp_file_manifest_store_impl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "kiv/file/filesystem.h"
#include "kiv/file/posix/unique_fd.h"
#include "kiv/file/posix/write_all.h"
#include "kiv/manifest/manifest_exceptions.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr size_t kPieceBytes = 4096;
constexpr const char* kTemporarySuffix = ".tmp";

std::string ErrnoText(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

// A key names one file of the folder: no separators, no way up, no hidden (temporary) names.
bool IsValidKey(const std::string& key) {
  return !key.empty() && key[0] != '.' && key.find('/') == std::string::npos &&
         key.find('\0') == std::string::npos;
}

// A writer that has not linked its temporary file after this long has died; its file goes even
// when it belongs to another key, or it would keep the folder from being pruned for good.
constexpr std::chrono::minutes kAbandonedAfter{10};

// Temporary files of a key: "." + file name + "." + unique part + ".tmp".
bool IsTemporaryOf(const std::string& entry, const std::string& fileName) {
  const std::string prefix = "." + fileName + ".";
  const std::string suffix = kTemporarySuffix;
  return entry.size() > prefix.size() + suffix.size() &&
         entry.compare(0, prefix.size(), prefix) == 0 &&
         entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A temporary file of any key, as Commit names them: "." + name + "." + pid "-" count + ".tmp".
// Nothing else of the folder (records, the transfers' journals) matches.
bool IsTemporary(const std::string& entry) {
  const std::string suffix = kTemporarySuffix;
  if (entry.size() < 1 + suffix.size() || entry[0] != '.' ||
      entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string stem = entry.substr(0, entry.size() - suffix.size());
  const size_t dot = stem.rfind('.');
  if (dot == 0 || dot == std::string::npos) return false;
  const std::string unique = stem.substr(dot + 1);
  const size_t dash = unique.find('-');
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  return dash != std::string::npos && digits(unique.substr(0, dash)) &&
         digits(unique.substr(dash + 1));
}

bool IsAbandoned(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) return false;
  const auto written = entry.last_write_time(ec);
  if (ec) return false;
  return fs::file_time_type::clock::now() - written > kAbandonedAfter;
}

// The key's own temporaries, whatever their age (one writer per key), and any other key's that
// were abandoned.
void RemoveTemporaries(const fs::path& folder, const std::string& fileName) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsTemporaryOf(name, fileName) || (IsTemporary(name) && IsAbandoned(*it))) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Gives the temporary file its final name unless that name exists.
int LinkNoReplace(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS && error != EMLINK) return error;
  // File systems without hard links (vfat, exfat): an exclusive rename does the same.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

}  // namespace

TempFileManifestStoreImpl::TempFileManifestStoreImpl(std::string folder,
                                                     file::Filesystem* filesystem)
    : folder_(std::move(folder)), filesystem_(filesystem) {}

void TempFileManifestStoreImpl::Fetch(const std::string& key, std::stringstream& output) {
  if (!IsValidKey(key)) throw ManifestLocatorException("invalid record key");
  const fs::path root = filesystem_ ? filesystem_->TempFolder() : fs::path();
  if (root.empty()) throw ManifestStreamException("no temporary folder");
  const fs::path path =
      file::Filesystem::Join(root, file::Filesystem::Join(folder_, FileName(key)));
  file::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) {
      throw ManifestLocatorException(ErrnoText("cannot open", path, error));
    }
    throw ManifestStreamException(ErrnoText("cannot open", path, error));
  }
  char piece[kPieceBytes];
  size_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd.Get(), piece, sizeof piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ManifestStreamException(ErrnoText("cannot read", path, errno));
    }
    total += static_cast<size_t>(got);
    if (total > kMaxRecordBytes)
      throw ManifestStreamException("record too large: " + path.string());
    output.write(piece, got);
    if (static_cast<size_t>(got) < sizeof piece) break;
  }
  if (!output) throw ManifestStreamException("cannot buffer " + path.string());
}

void TempFileManifestStoreImpl::Commit(std::stringstream& input, const std::string& key) {
  if (!IsValidKey(key)) throw ManifestLocatorException("invalid record key");
  const std::string text = input.str();
  const fs::path root = filesystem_ ? filesystem_->TempFolder() : fs::path();
  if (root.empty()) throw ManifestStreamException("no temporary folder");
  const std::string fileName = FileName(key);
  const fs::path path = file::Filesystem::Join(root, file::Filesystem::Join(folder_, fileName));
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw ManifestStreamException("cannot create " + folder.string() + ": " + ec.message());
  // A writer that died between creating and linking its temporary file left it behind.
  RemoveTemporaries(folder, fileName);
  if (::access(path.c_str(), F_OK) == 0) {
    throw ManifestLocatorException("record exists: " + path.string());
  }

  static std::atomic<uint64_t> counter{0};
  const fs::path temporary = folder / ("." + fileName + "." + std::to_string(::getpid()) + "-" +
                                       std::to_string(counter.fetch_add(1)) + kTemporarySuffix);
  file::posix::UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.Get() < 0) throw ManifestStreamException(ErrnoText("cannot create", temporary, errno));
  int error = file::posix::WriteAll(fd.Get(), text);
  if (error == 0 && ::fdatasync(fd.Get()) != 0) error = errno;
  if (const int closeError = fd.Close(); closeError != 0 && error == 0) error = closeError;
  if (error == 0) error = LinkNoReplace(temporary, path);
  ::unlink(temporary.c_str());
  if (error == EEXIST) throw ManifestLocatorException("record exists: " + path.string());
  if (error != 0) throw ManifestStreamException(ErrnoText("cannot write", path, error));
}

std::vector<std::string> TempFileManifestStoreImpl::Keys() {
  const fs::path root = filesystem_ ? filesystem_->TempFolder() : fs::path();
  if (root.empty()) throw ManifestStreamException("no temporary folder");
  const fs::path folder = file::Filesystem::Join(root, folder_);
  std::vector<std::string> keys;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return keys;
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::optional<std::string> key = KeyOf(it->path().filename().string());
    if (!key || !IsValidKey(*key) || FileName(*key) != it->path().filename().string()) continue;
    // A link is listed: Fetch refuses to follow it, so it shows as a record that cannot be read.
    std::error_code typeError;
    const fs::file_status status = it->symlink_status(typeError);
    if (typeError || fs::is_directory(status)) continue;
    keys.push_back(*key);
  }
  if (ec) throw ManifestStreamException("cannot list " + folder.string() + ": " + ec.message());
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool TempFileManifestStoreImpl::Remove(const std::string& key) {
  if (!IsValidKey(key) || !filesystem_) return false;
  try {
    const fs::path root = filesystem_->TempFolder();
    if (root.empty()) return false;
    const std::string fileName = FileName(key);
    const fs::path relative = file::Filesystem::Join(folder_, fileName);
    // Leftover temporaries would keep the folder from being pruned.
    RemoveTemporaries(file::Filesystem::Join(root, relative).parent_path(), fileName);
    return filesystem_->RemoveAndPrune(root, relative, false);
  } catch (...) {
    // A record that cannot be removed answers false, as a missing one does.
    return false;
  }
}

}  // namespace kiv
