// Loading one file element of a package document.
#include "kiv/manifest/standard_file_manifest.h"

#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <limits>

#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/tree_values.h"

namespace kiv {
namespace {

using manifest_detail::ParseUnsigned;
using manifest_detail::RequiredText;

constexpr const char* kWhat = "file";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool StandardFileManifest::IsSafeRelativePath(const std::string& path) {
  const std::optional<std::string> normal = NormalPath(path);
  return normal && *normal == path;
}

std::optional<std::string> StandardFileManifest::NormalPath(const std::string& path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // "C:/x" and "C:x" name a drive where such paths are read the Windows way.
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    return std::nullopt;
  }
  std::string normal;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string segment =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") {
      if (!normal.empty()) normal += '/';
      normal += segment;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A path that ends in a slash names a folder, not a file.
  if (normal.empty() || path.back() == '/') return std::nullopt;
  return normal;
}

void StandardFileManifest::Load(const boost::property_tree::ptree& tree) {
  path_ = RequiredText(tree, "path", kWhat);
  const auto chunkSize =
      ParseUnsigned(RequiredText(tree, "chunksize", kWhat), std::numeric_limits<uint32_t>::max());
  if (!chunkSize) throw ManifestParseException("file: chunksize is not an unsigned 32-bit number");
  chunkSize_ = static_cast<uint32_t>(*chunkSize);
  const auto size =
      ParseUnsigned(RequiredText(tree, "size", kWhat), std::numeric_limits<uint64_t>::max());
  if (!size) throw ManifestParseException("file: size is not an unsigned 64-bit number");
  size_ = *size;

  // The path decides where bytes are written, so it must not lead out of the destination;
  // "." and empty segments cannot, and are dropped.
  if (path_.empty()) throw ManifestParseException("file: empty path");
  const std::optional<std::string> normal = NormalPath(path_);
  if (!normal) throw ManifestParseException("file: unsafe path " + path_);
  path_ = *normal;
  if (chunkSize_ == 0) throw ManifestParseException("file: chunksize 0 for " + path_);

  const uint32_t count = GetChunkCount();
  const std::string& text = RequiredText(tree, "checksums", kWhat);
  checksums_.clear();
  // An empty file has no chunks: its text names no checksum, whatever its length.
  if (count == 0) return;
  if (text.size() != uint64_t{count} * 8) {
    throw ManifestParseException("file: " + std::to_string(count) + " chunks need " +
                                 std::to_string(uint64_t{count} * 8) + " checksum digits, not " +
                                 std::to_string(text.size()) + " for " + path_);
  }
  checksums_.reserve(count);
  for (size_t at = 0; at < text.size(); at += 8) {
    uint32_t value = 0;
    for (size_t i = at; i < at + 8; ++i) {
      const int digit = HexDigit(text[i]);
      // A checksum that is not hexadecimal could never verify, so the chunk could never
      // complete: the manifest is refused instead.
      if (digit < 0) throw ManifestParseException("file: checksum is not hexadecimal for " + path_);
      value = (value << 4) | static_cast<uint32_t>(digit);
    }
    checksums_.push_back(value);
  }
}

}  // namespace kiv
