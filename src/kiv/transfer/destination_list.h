// What the last completed transfer into a destination put there: every file of its package with
// its chunk list, and the folders the engine made. Kept with the records, one per destination,
// so the next update knows which files it may remove (dropped from the package and still as
// that transfer left them) and which entries it may replace when a file becomes a folder or a
// folder a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kiv {

struct DestinationFile {
  std::string path;
  uint64_t size = 0;
  uint32_t chunkSize = 0;
  std::vector<uint32_t> checksums;
};

struct DestinationList {
  std::string destination;
  // The package the list describes ("partner/package"); empty in a list that did not say.
  std::string package;
  std::vector<DestinationFile> files;
  std::vector<std::string> folders;

  // The list of destination in the records folder.
  static std::filesystem::path PathOf(const std::filesystem::path& recordsFolder,
                                      const std::string& destination);
  // False when there is none; a list that cannot be read is none too (failure says why).
  static bool Read(const std::filesystem::path& path, DestinationList& list,
                   std::string* failure = nullptr);
  // Replaces the list whole (a new file renamed over the old one), flushed first with sync.
  // Throws std::runtime_error.
  static void Write(const std::filesystem::path& path, const DestinationList& list,
                    bool sync = false);

  const DestinationFile* Find(const std::string& path) const;
};

}  // namespace kiv
