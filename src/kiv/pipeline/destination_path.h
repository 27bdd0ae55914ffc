// Keeps every file of a transfer inside its destination folder: a package path that would lead
// elsewhere (by "..", an absolute path, or a link in the destination that points out of it) is
// refused before anything is opened or removed.
#pragma once

#include <string>

namespace kiv::file {
class Filesystem;
}

namespace kiv {

// True for a relative path without empty, "." or ".." segments.
bool IsSafePackagePath(const std::string& path);
// Throws kiv::file::BadPathException unless destination joined with path stays inside the
// destination, after resolving the links that already exist on the way.
void CheckInsideDestination(const std::string& destination, const std::string& path);

}  // namespace kiv
