// Telling a program by its name's extension or its first bytes, for the execute ban.
#include "kiv/file/program_file.h"

#include <array>
#include <filesystem>

namespace kiv::file {

bool HasProgramName(const std::string& name) {
  static const std::array<const char*, 9> kExtensions = {".exe", ".bat", ".com", ".cmd",     ".msi",
                                                         ".vbs", ".sh",  ".run", ".AppImage"};
  const std::string extension = std::filesystem::path(name).extension().string();
  for (const char* known : kExtensions) {
    if (extension == known) return true;
  }
  return false;
}

bool HasProgramHead(const char* head, size_t length) {
  if (length >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    return true;
  }
  return length >= 2 && head[0] == '#' && head[1] == '!';
}

}  // namespace kiv::file
