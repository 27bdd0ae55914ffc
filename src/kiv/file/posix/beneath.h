// Paths resolved beneath a folder's descriptor without following any link: the check that a
// package path stays inside its destination and the open are one and the same system call, so
// nothing can swap a folder for a link between them.
#pragma once

#include <sys/types.h>

#include <string>

#include "kiv/file/posix/unique_fd.h"

namespace kiv::file::posix {

// Opens the folder itself (links in the folder's own path are the caller's choice and are
// followed). Throws the file exception of the failure.
UniqueFd OpenFolder(const std::string& folder);

// Opens relative (a package path: no "..", no empty or "." segments, not absolute) beneath
// folderFd with flags and mode, refusing every link on the way and at the end. With
// createFolders the missing folders on the way are created. A path that passes through a link or
// leaves the folder is BadPathException; other failures are the file exception of their errno.
// describe names the path in messages.
UniqueFd OpenBeneath(int folderFd, const std::string& relative, int flags, mode_t mode,
                     bool createFolders, const std::string& describe);

// Removes the file at relative beneath folderFd, resolved the same way, and then the folders on
// its way that it leaves empty, up to but not including the folder itself. With an identity,
// a file that is no longer that (device, inode) is left alone. Answers whether the file was
// removed; a path through a link is BadPathException, a missing file answers false.
// Without pruneFolders the folders on the way stay even when left empty.
bool RemoveBeneath(int folderFd, const std::string& relative, bool checkIdentity, dev_t device,
                   ino_t inode, const std::string& describe, bool pruneFolders = true);

// Tests: resolve by the component walk even where openat2 works, as on kernels without it or
// under a filter that refuses it.
void ForceComponentWalkForTesting(bool force);

}  // namespace kiv::file::posix
