// Keeps every file of a transfer inside its destination folder. The file system resolves a
// package path beneath the destination without following any link, so a link inside the
// destination cannot lead a write or a removal elsewhere; what is checked here is the path's
// text, and whether the package's paths can share a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kiv {

// True for a relative path without empty, "." or ".." segments.
bool IsSafePackagePath(const std::string& path);
// Throws kiv::file::BadPathException unless IsSafePackagePath(path).
void CheckPackagePath(const std::string& path);
// The first path of paths that names the same file as another one (equal once "." and empty
// segments are dropped, byte for byte) or a folder of another one ("a" beside "a/b"), with the
// path it collides with; empty when each path has a file of its own. Paths that cannot be
// normalised are not this function's concern and are skipped.
std::optional<std::pair<std::string, std::string>> FindSharedPath(
    const std::vector<std::string>& paths);

}  // namespace kiv
