// Staging steps on Linux: every path is walked one folder at a time from the destination's
// descriptor with O_NOFOLLOW, so a link put anywhere on the way is never followed.
#include "kiv/pipeline/posix/staging_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kiv/file/error_mapping.h"
#include "kiv/file/exceptions.h"

namespace kiv::posix {

using file::posix::UniqueFd;

namespace {

// Splits at each '/': "a/b/c" gives {"a","b","c"} and "" gives none. A leading '/', a NUL, an
// empty part ("a//b", "a/"), "." or ".." throws BadPathException, so no part climbs out of the
// destination.
std::vector<std::string> Split(const std::string& relative) {
  std::vector<std::string> parts;
  if (relative.empty()) return parts;
  if (relative.front() == '/' || relative.find('\0') != std::string::npos) {
    throw file::BadPathException(relative + ": not a path inside its folder");
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    std::string part = relative.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") {
      throw file::BadPathException(relative + ": not a path inside its folder");
    }
    parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

[[noreturn]] void Throw(int error, const std::string& what) {
  file::ThrowForErrno(error, what);
  throw file::UnknownException(what);
}

// A fresh close-on-exec copy, so the walkers can replace and close their folder descriptor without
// closing the caller's.
UniqueFd Dup(int fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) Throw(errno, "dup");
  return UniqueFd(copy);
}

// The child folder name of folderFd, never through a link; invalid when missing or not a folder.
UniqueFd OpenChild(int folderFd, const std::string& name) {
  // Retries on EINTR. ENOENT, ENOTDIR and ELOOP (the name is a link, refused by O_NOFOLLOW) give
  // an invalid descriptor; any other failure throws.
  int fd = -1;
  do {
    fd = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
    Throw(errno, "open folder " + name);
  }
  return UniqueFd(fd);
}

// The folder at parts[0..count) beneath destFd; invalid when one of them is missing or not a
// folder.
UniqueFd OpenFolderParts(int destFd, const std::vector<std::string>& parts, size_t count) {
  // Starting from a copy lets each step replace folder; with count 0 the answer is a copy of
  // destFd itself.
  UniqueFd folder = Dup(destFd);
  for (size_t i = 0; i < count; ++i) {
    UniqueFd next = OpenChild(folder.Get(), parts[i]);
    if (!next.Valid()) return next;
    folder = std::move(next);
  }
  return folder;
}

// The entry itself is examined, not a link's target, so a link is Other; ENOENT or ENOTDIR on the
// way is Missing.
EntryKind KindOf(int folderFd, const std::string& name) {
  struct stat status = {};
  if (fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
    Throw(errno, "stat " + name);
  }
  if (S_ISREG(status.st_mode)) return EntryKind::File;
  if (S_ISDIR(status.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

// Joins the first count parts: {"a","b","c"} with 2 gives "a/b".
std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) path += '/';
    path += parts[i];
  }
  return path;
}

// Removes everything inside the folder fd (which stays).
void EmptyFolder(int fd, const std::string& describe) {
  // fdopendir owns the descriptor it is given and closedir closes it, so a copy is listed and fd
  // stays open for unlinkat.
  const int listFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) Throw(errno, "dup " + describe);
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    const int error = errno;
    close(listFd);
    Throw(error, "list " + describe);
  }
  // Names are gathered and the listing closed before anything is removed, so removal never runs
  // against the open listing.
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(name, KindOf(fd, name) == EntryKind::Folder);
  }
  closedir(dir);
  for (const auto& [name, folder] : entries) {
    // A folder is emptied depth first, opened without following links, since AT_REMOVEDIR needs it
    // empty; an entry already gone (ENOENT) is no failure.
    if (folder) {
      UniqueFd child = OpenChild(fd, name);
      if (child.Valid()) EmptyFolder(child.Get(), describe + "/" + name);
    }
    if (unlinkat(fd, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
      Throw(errno, "remove " + describe + "/" + name);
    }
  }
}

void ListInto(int fd, const std::string& prefix, TreeListing& listing) {
  // Same copy-then-list pattern as EmptyFolder; paths are built under prefix, so with ListTree's
  // prefix they read relative to the destination.
  const int listFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) Throw(errno, "dup " + prefix);
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    const int error = errno;
    close(listFd);
    Throw(error, "list " + prefix);
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    switch (KindOf(fd, name)) {
      case EntryKind::File:
        listing.files.push_back(path);
        break;
      case EntryKind::Folder: {
        listing.folders.push_back(path);
        UniqueFd child = OpenChild(fd, name);
        if (child.Valid()) ListInto(child.Get(), path, listing);
        break;
      }
      // Anything neither file nor folder, links included, is not descended into and only marks the
      // tree foreign.
      case EntryKind::Other:
        listing.foreign = true;
        break;
      // An entry that vanished between the listing and the stat is skipped.
      case EntryKind::Missing:
        break;
    }
  }
}

}  // namespace

// Walks every folder on the way without following links; the leaf's kind is read only when all of
// them are folders.
EntryProbe Probe(int destFd, const std::string& relative) {
  EntryProbe probe;
  const std::vector<std::string> parts = Split(relative);
  UniqueFd folder = Dup(destFd);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const EntryKind kind = KindOf(folder.Get(), parts[i]);
    // From the first missing folder, every folder still to create is named outermost first:
    // "a/b/c/f" with only "a" present gives "a/b", then "a/b/c".
    if (kind == EntryKind::Missing) {
      for (size_t j = i; j + 1 < parts.size(); ++j) probe.missingFolders.push_back(JoinParts(parts, j + 1));
      return probe;
    }
    if (kind != EntryKind::Folder) {
      probe.blockingAncestor = JoinParts(parts, i + 1);
      return probe;
    }
    UniqueFd next = OpenChild(folder.Get(), parts[i]);
    // KindOf saw a folder but opening it failed, so the entry changed in between; it blocks like
    // any non-folder.
    if (!next.Valid()) {
      probe.blockingAncestor = JoinParts(parts, i + 1);
      return probe;
    }
    folder = std::move(next);
  }
  probe.kind = KindOf(folder.Get(), parts.back());
  return probe;
}

// Answers the folder holding the last part and sets leaf to its name; a missing, non-folder or
// link ancestor throws as ENOENT.
UniqueFd OpenParent(int destFd, const std::string& relative, std::string& leaf) {
  const std::vector<std::string> parts = Split(relative);
  if (parts.empty()) throw file::BadPathException("an empty path");
  leaf = parts.back();
  UniqueFd folder = OpenFolderParts(destFd, parts, parts.size() - 1);
  if (!folder.Valid()) Throw(ENOENT, "the folder of " + relative);
  return folder;
}

UniqueFd OpenParentIfThere(int destFd, const std::string& relative, std::string& leaf) {
  const std::vector<std::string> parts = Split(relative);
  if (parts.empty()) throw file::BadPathException("an empty path");
  leaf = parts.back();
  return OpenFolderParts(destFd, parts, parts.size() - 1);
}

// A missing entry, or anything but a regular file (a link included), gives an empty identity;
// other stat failures throw.
file::FileIdentity FileIdentityIn(int folderFd, const std::string& leaf) {
  struct stat status = {};
  if (fstatat(folderFd, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    Throw(errno, "stat " + leaf);
  }
  if (!S_ISREG(status.st_mode)) return {};
  return file::FileIdentity{static_cast<uint64_t>(status.st_dev),
                            static_cast<uint64_t>(status.st_ino)};
}

bool EntryExistsIn(int folderFd, const std::string& leaf) {
  return KindOf(folderFd, leaf) != EntryKind::Missing;
}

void AllowExecuteIn(int folderFd, const std::string& leaf) {
  int fd = -1;
  do {
    // O_NOFOLLOW makes a link at leaf fail to open and throw, so the mode change reaches only the
    // entry itself.
    fd = openat(folderFd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Throw(errno, "open " + leaf);
  const UniqueFd file(fd);
  struct stat status = {};
  if (fstat(fd, &status) != 0) Throw(errno, "stat " + leaf);
  const mode_t mode = status.st_mode & 07777;
  // Each read bit shifted right by two lands on the matching execute bit: 0644 becomes 0755, 0600
  // becomes 0700. Bits are only added, and fchmod runs only when one is new.
  const mode_t wanted = mode | ((mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2);
  if (wanted != mode && fchmod(fd, wanted) != 0) Throw(errno, "allow execution of " + leaf);
}

void RenameIn(int fromFd, const std::string& leaf, int toFd, const std::string& toLeaf,
              const std::string& describe) {
  // renameat replaces an existing file at toLeaf in one step; any failure throws naming describe.
  if (renameat(fromFd, leaf.c_str(), toFd, toLeaf.c_str()) != 0) {
    Throw(errno, "rename over " + describe);
  }
}

// An invalid descriptor, not an exception, for a missing folder on the way, a missing entry, a
// link, a refused open, or anything but a regular file.
UniqueFd OpenInstalled(int destFd, const std::string& relative) {
  std::string leaf;
  const std::vector<std::string> parts = Split(relative);
  UniqueFd folder = OpenFolderParts(destFd, parts, parts.size() - 1);
  if (!folder.Valid()) return folder;
  int fd = -1;
  do {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the fstat check below then turns
    // away.
    fd = openat(folder.Get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == EACCES) {
      return UniqueFd();
    }
    Throw(errno, "open " + relative);
  }
  UniqueFd file(fd);
  struct stat status = {};
  if (fstat(fd, &status) != 0) Throw(errno, "stat " + relative);
  if (!S_ISREG(status.st_mode)) return UniqueFd();
  return file;
}

void RenameBeneath(int destFd, const std::string& from, const std::string& to) {
  std::string fromLeaf;
  std::string toLeaf;
  const UniqueFd fromFolder = OpenParent(destFd, from, fromLeaf);
  const UniqueFd toFolder = OpenParent(destFd, to, toLeaf);
  if (renameat(fromFolder.Get(), fromLeaf.c_str(), toFolder.Get(), toLeaf.c_str()) != 0) {
    Throw(errno, "rename " + from + " to " + to);
  }
}

// False when the parent or the entry is missing or vanishes before the unlink; a link is removed
// as itself, never followed.
bool RemoveEntryBeneath(int destFd, const std::string& relative) {
  const std::vector<std::string> parts = Split(relative);
  const UniqueFd folder = OpenFolderParts(destFd, parts, parts.size() - 1);
  if (!folder.Valid()) return false;
  const EntryKind kind = KindOf(folder.Get(), parts.back());
  if (kind == EntryKind::Missing) return false;
  // A folder is emptied first because AT_REMOVEDIR removes only an empty folder.
  if (kind == EntryKind::Folder) {
    UniqueFd child = OpenChild(folder.Get(), parts.back());
    if (child.Valid()) EmptyFolder(child.Get(), relative);
  }
  if (unlinkat(folder.Get(), parts.back().c_str(), kind == EntryKind::Folder ? AT_REMOVEDIR : 0) !=
      0) {
    if (errno == ENOENT) return false;
    Throw(errno, "remove " + relative);
  }
  return true;
}

bool RemoveFolderIfEmpty(int destFd, const std::string& relative) {
  const std::vector<std::string> parts = Split(relative);
  if (parts.empty()) return false;
  const UniqueFd folder = OpenFolderParts(destFd, parts, parts.size() - 1);
  if (!folder.Valid()) return false;
  // Every failure, including a folder that still holds entries or an entry that is no folder,
  // answers false without throwing.
  return unlinkat(folder.Get(), parts.back().c_str(), AT_REMOVEDIR) == 0;
}

bool CreateFolderBeneath(int destFd, const std::string& relative) {
  std::string leaf;
  const UniqueFd folder = OpenParent(destFd, relative, leaf);
  // True when created (mode 0777, reduced by the umask); false when a folder is already there; an
  // existing non-folder throws as ENOTDIR.
  if (mkdirat(folder.Get(), leaf.c_str(), 0777) == 0) return true;
  if (errno == EEXIST && KindOf(folder.Get(), leaf) == EntryKind::Folder) return false;
  Throw(errno == EEXIST ? ENOTDIR : errno, "create folder " + relative);
}

std::vector<std::string> ListFolder(int destFd, const std::string& relative) {
  const std::vector<std::string> parts = Split(relative);
  // All parts are opened, so this lists the folder itself; an empty relative lists the
  // destination, and a missing folder lists nothing.
  UniqueFd folder = OpenFolderParts(destFd, parts, parts.size());
  std::vector<std::string> names;
  if (!folder.Valid()) return names;
  DIR* dir = fdopendir(folder.Release());
  if (!dir) Throw(errno, "list " + relative);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

TreeListing ListTree(int destFd, const std::string& relative) {
  TreeListing listing;
  const std::vector<std::string> parts = Split(relative);
  const UniqueFd folder = OpenFolderParts(destFd, parts, parts.size());
  // Starting with relative as the prefix makes every listed path relative to the destination.
  if (folder.Valid()) ListInto(folder.Get(), relative, listing);
  return listing;
}

void CopyRange(int from, int to, uint64_t offset, uint64_t length) {
  loff_t in = static_cast<loff_t>(offset);
  loff_t out = static_cast<loff_t>(offset);
  uint64_t left = length;
  bool kernelCopy = true;
  std::vector<char> buffer;
  while (left > 0) {
    if (kernelCopy) {
      const ssize_t copied = copy_file_range(from, &in, to, &out, left, 0);
      if (copied > 0) {
        left -= static_cast<uint64_t>(copied);
        continue;
      }
      if (copied < 0 && errno == EINTR) continue;
      // These errors mean no kernel copy here; they, or a copy of 0 bytes, switch the rest to a 1
      // MiB pread/pwrite loop.
      if (copied < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
          errno != EOPNOTSUPP) {
        Throw(errno, "copy");
      }
      // A file system that cannot copy in the kernel (or a source cut short) goes by hand.
      kernelCopy = false;
      buffer.resize(1 << 20);
    }
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    const ssize_t got = pread(from, buffer.data(), piece, in);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the source ends before offset + length and throws as EIO; a write of
    // 0 throws as ENOSPC.
    if (got <= 0) Throw(got < 0 ? errno : EIO, "read for copy");
    size_t put = 0;
    while (put < static_cast<size_t>(got)) {
      const ssize_t wrote = pwrite(to, buffer.data() + put, static_cast<size_t>(got) - put, out);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) Throw(wrote < 0 ? errno : ENOSPC, "write for copy");
      put += static_cast<size_t>(wrote);
      out += wrote;
    }
    in += got;
    left -= static_cast<uint64_t>(got);
  }
}

// Answers an errno instead of throwing: ENOENT for a missing or non-folder path, fsync's errno, or
// EIO for any kiv::file exception such as a bad path.
int SyncFolderBeneath(int destFd, const std::string& relative) {
  try {
    const std::vector<std::string> parts = Split(relative);
    const UniqueFd folder = OpenFolderParts(destFd, parts, parts.size());
    if (!folder.Valid()) return ENOENT;
    return fsync(folder.Get()) == 0 ? 0 : errno;
  } catch (const file::Exception&) {
    return EIO;
  }
}

}  // namespace kiv::posix
