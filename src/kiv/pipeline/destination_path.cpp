// The checks that keep a package path inside its destination folder.
#include "kiv/pipeline/destination_path.h"

#include <map>

#include "kiv/file/exceptions.h"
#include "kiv/manifest/standard_file_manifest.h"

namespace kiv {

bool IsSafePackagePath(const std::string& path) {
  return StandardFileManifest::IsSafeRelativePath(path);
}

void CheckPackagePath(const std::string& path) {
  if (!IsSafePackagePath(path)) {
    throw file::BadPathException("package path leaves the destination: " + path);
  }
}

std::optional<std::pair<std::string, std::string>> FindSharedPath(
    const std::vector<std::string>& paths) {
  std::map<std::string, std::string> files;  // normal form -> path as given
  for (const auto& path : paths) {
    const std::optional<std::string> normal = StandardFileManifest::NormalPath(path);
    if (!normal) continue;
    const auto [it, inserted] = files.emplace(*normal, path);
    if (!inserted) return std::make_pair(path, it->second);
  }
  // A file must not stand where another file needs a folder.
  for (const auto& [normal, path] : files) {
    for (size_t slash = normal.find('/'); slash != std::string::npos;
         slash = normal.find('/', slash + 1)) {
      const auto folder = files.find(normal.substr(0, slash));
      if (folder != files.end()) return std::make_pair(path, folder->second);
    }
  }
  return std::nullopt;
}

}  // namespace kiv
