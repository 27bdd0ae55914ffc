#include "kiv/pipeline/destination_path.h"

#include <filesystem>
#include <system_error>

#include "kiv/file/exceptions.h"
#include "kiv/manifest/standard_file_manifest.h"

namespace kiv {

bool IsSafePackagePath(const std::string& path) {
  return StandardFileManifest::IsSafeRelativePath(path);
}

void CheckInsideDestination(const std::string& destination, const std::string& path) {
  namespace fs = std::filesystem;
  if (!IsSafePackagePath(path)) {
    throw file::BadPathException("package path leaves the destination: " + path);
  }
  std::error_code error;
  fs::path root = fs::weakly_canonical(fs::path(destination), error);
  if (error) return;  // opening reports what is wrong with the destination itself
  if (root.has_relative_path() && root.filename().empty()) root = root.parent_path();
  const fs::path target = fs::weakly_canonical(root / fs::path(path), error);
  if (error) return;
  // target must be root followed by at least one more component.
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) {
      throw file::BadPathException("package path leads out of the destination: " + path);
    }
  }
  if (t == target.end()) {
    throw file::BadPathException("package path names the destination itself: " + path);
  }
}

}  // namespace kiv
