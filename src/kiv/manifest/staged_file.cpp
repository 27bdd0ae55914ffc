// The names of a file's hidden temporary files, with the digest of its chunk list.
#include "kiv/manifest/staged_file.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "kiv/manifest/file_manifest.h"

namespace kiv {

namespace {

constexpr std::string_view kMark = ".kiv-";
constexpr size_t kDigits = 12;

// 48 bits of the 64-bit FNV-1a hash of text, as 12 hexadecimal digits: a name, not a proof (the
// temporary file's chunks are verified before anything of it is used).
std::string Hex(std::string_view text) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char digits[kDigits + 1];
  std::snprintf(digits, sizeof digits, "%012llx",
                static_cast<unsigned long long>(hash & 0xffffffffffffULL));
  return digits;
}

bool IsHexRun(std::string_view text) {
  if (text.size() != kDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string StagedDigestOf(const FileManifest& file) {
  std::string text = std::to_string(file.GetSize()) + ":" + std::to_string(file.GetChunkSize());
  for (const uint32_t checksum : file.GetChecksums()) text += ":" + std::to_string(checksum);
  return Hex(text);
}

std::string StagedPathOf(const std::string& path, const std::string& digest, bool besideFinal) {
  const size_t slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string name = "." + leaf + std::string(kMark) + digest;
  if (besideFinal) {
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
  }
  return name + "-" + Hex(path);
}

bool IsStagedNameOf(const std::string& leaf, const std::string& finalLeaf) {
  const std::string prefix = "." + finalLeaf + std::string(kMark);
  if (leaf.size() < prefix.size() + kDigits || leaf.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::string_view rest = std::string_view(leaf).substr(prefix.size());
  return IsHexRun(rest) ||
         (rest.size() == 2 * kDigits + 1 && IsHexRun(rest.substr(0, kDigits)) &&
          rest[kDigits] == '-' && IsHexRun(rest.substr(kDigits + 1)));
}

bool IsStagedName(const std::string& leaf) {
  if (leaf.size() < 1 + kMark.size() + kDigits || leaf.front() != '.') return false;
  const size_t mark = leaf.rfind(kMark);
  if (mark == std::string::npos || mark == 0) return false;
  return IsStagedNameOf(leaf, leaf.substr(1, mark - 1));
}

}  // namespace kiv
