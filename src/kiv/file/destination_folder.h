// A download's destination folder made ready before a transfer starts, and taken back when the
// download ends with nothing in it: the missing folders are made, the destination is checked to
// be a folder this user can write into, and with sync each folder made is flushed into the one
// above it, so that a download reported durable cannot lose its destination to a crash.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kiv::file {

struct PreparedDestination {
  // Empty when the destination can be written into; otherwise the problem in words, the
  // destination called by the name given (`--dest "/srv/x" is not a folder`).
  std::string problem;
  // The folders that were made, outermost first; filled also when a later step failed, so that
  // the caller can take them back.
  std::vector<std::filesystem::path> made;

  bool Usable() const { return problem.empty(); }
};

// Makes destination and its missing parents, then checks that it is a folder with write and
// search access. With sync, the folders made are flushed innermost first: a folder's own entries
// are on the disk before the entry naming it. named is what the problem calls the destination
// (an option, "the destination").
PreparedDestination PrepareDestinationFolder(const std::string& destination, bool sync,
                                             const std::string& named);

// Removes the folders PrepareDestinationFolder made (outermost first in made), innermost first;
// a folder that is no longer empty stays, and so does everything above it.
void RemoveMadeFolders(const std::vector<std::filesystem::path>& made);

// Flushes a folder's entries to the disk: 0, or the errno of the failure. A file system that
// cannot flush folders (EINVAL) is no failure.
int FlushFolder(const std::filesystem::path& folder);

}  // namespace kiv::file
