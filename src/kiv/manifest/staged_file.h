// Names of the hidden temporary files that hold a file's bytes until the package commits. The
// name carries a digest of the file's chunk list in the package, so any later transfer of the
// same version finds and adopts it, and a temporary file of another version is told apart.
#pragma once

#include <string>

namespace kiv {

class FileManifest;

// 12 hexadecimal digits of a hash of the file's size, chunk size and chunk checksums.
std::string StagedDigestOf(const FileManifest& file);

// The temporary file of path (a package path) for that digest: ".<name>.kiv-<digest>" beside
// it, or, when a folder on its way is a file of the installed copy that the commit replaces,
// ".<name>.kiv-<digest>-<digest of the path>" in the destination itself.
std::string StagedPathOf(const std::string& path, const std::string& digest, bool besideFinal);

// Whether leaf (a name in a folder) is a temporary file of the file named finalLeaf, of any
// version.
bool IsStagedNameOf(const std::string& leaf, const std::string& finalLeaf);

// Whether leaf is the name of any temporary file.
bool IsStagedName(const std::string& leaf);

}  // namespace kiv
