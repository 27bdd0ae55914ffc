// Finds the files of a package below its source folder, without ever leaving that folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kiv::publish {

struct SourceFile {
  std::string path;                // inside the package, "/"-separated
  std::filesystem::path location;  // the regular file to read (a link's target inside the folder)
  uint64_t size = 0;               // when scanned
};

class SourceScanner {
 public:
  // Every regular file below folder, by path in byte order. Folders are walked, never followed
  // through links; a symbolic link to a regular file inside the folder counts as that file
  // under the link's name. Throws PublishException for a folder that cannot be read, a link
  // that leads out of the folder, dangles or names a folder, any other kind of file (pipes,
  // sockets, devices), and a name the package could not carry (see FilePathProblem).
  std::vector<SourceFile> Scan(const std::filesystem::path& folder) const;

  // Whether path lies inside folder (both absolute and normal), folder itself included.
  static bool IsInside(const std::filesystem::path& path, const std::filesystem::path& folder);
};

}  // namespace kiv::publish
