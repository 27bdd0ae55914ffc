// The file-system steps of staged files, all resolved beneath the destination's descriptor
// without following a link: what is at a path now, renames, removals of whole entries, and
// copies of verified ranges from an installed file into its temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/file/posix/unique_fd.h"
#include "kiv/file/shared_file.h"

namespace kiv::posix {

enum class EntryKind { Missing, File, Folder, Other };

// What a package path meets in the destination.
struct EntryProbe {
  // The entry at the path itself (Missing when an ancestor is missing or not a folder).
  EntryKind kind = EntryKind::Missing;
  // The first ancestor (a package path) that exists and is not a folder; empty when none.
  std::string blockingAncestor;
  // The ancestors that do not exist yet, outermost first (those a file there would create).
  std::vector<std::string> missingFolders;
};

// Probes relative beneath destFd. A link on the way or at the end counts as Other (at the end)
// or as a blocking ancestor. Throws the kiv::file exception of an unexpected failure.
EntryProbe Probe(int destFd, const std::string& relative);

// Opens the folder that holds relative (which must exist, through no link) and gives its leaf.
file::posix::UniqueFd OpenParent(int destFd, const std::string& relative, std::string& leaf);

// As OpenParent, but an invalid descriptor when a folder on the way is missing.
file::posix::UniqueFd OpenParentIfThere(int destFd, const std::string& relative, std::string& leaf);

// The identity of the regular file leaf in folderFd (never through a link); unknown when there is
// none.
file::FileIdentity FileIdentityIn(int folderFd, const std::string& leaf);

// Whether anything stands under leaf in folderFd.
bool EntryExistsIn(int folderFd, const std::string& leaf);

// Makes the regular file leaf in folderFd executable for exactly those who may read it.
void AllowExecuteIn(int folderFd, const std::string& leaf);

// Renames leaf of fromFd over toLeaf of toFd; describe names the target in a failure.
void RenameIn(int fromFd, const std::string& leaf, int toFd, const std::string& toLeaf,
              const std::string& describe);

// Opens an existing regular file read-only beneath destFd; an invalid descriptor when there is
// none (missing, or not a regular file).
file::posix::UniqueFd OpenInstalled(int destFd, const std::string& relative);

// Renames from over to (both beneath destFd, their folders existing). Throws on failure.
void RenameBeneath(int destFd, const std::string& from, const std::string& to);

// Removes the entry at relative, a file or a whole folder tree (links inside are removed as
// links, never followed). Answers whether anything was there. Throws on failure.
bool RemoveEntryBeneath(int destFd, const std::string& relative);

// Removes the folder at relative if it is empty; answers whether it was removed.
bool RemoveFolderIfEmpty(int destFd, const std::string& relative);

// Creates one folder (its parent existing); false when it already was a folder.
bool CreateFolderBeneath(int destFd, const std::string& relative);

// Names in the folder relative ("" is the destination itself); empty when it is not a folder.
std::vector<std::string> ListFolder(int destFd, const std::string& relative);

// Regular files below the folder relative (package paths), and whether anything else (a link,
// a device) is among its entries.
struct TreeListing {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  bool foreign = false;
};
TreeListing ListTree(int destFd, const std::string& relative);

// Copies [offset, offset + length) of from into to at the same offset, in the kernel where it
// can (a clone of the range on file systems that share blocks). Throws on failure.
void CopyRange(int from, int to, uint64_t offset, uint64_t length);

// Flushes the folder at relative ("" is the destination). Answers 0 or the errno.
int SyncFolderBeneath(int destFd, const std::string& relative);

}  // namespace kiv::posix
