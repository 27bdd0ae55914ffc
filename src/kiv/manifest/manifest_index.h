// Positions in a manifest's lists as types of their own, so that a chunk's number is never
// passed where a file's is meant (or a plain count where either is).
#pragma once

#include <compare>
#include <cstdint>

namespace kiv {

template <typename Tag>
class ManifestIndex {
 public:
  constexpr explicit ManifestIndex(uint32_t value) : value_(value) {}
  constexpr uint32_t Value() const { return value_; }
  friend constexpr auto operator<=>(ManifestIndex, ManifestIndex) = default;

 private:
  uint32_t value_;
};

// A chunk's place in its file: chunk i covers bytes from i times the chunk size.
using ChunkIndex = ManifestIndex<struct ChunkIndexTag>;
// A file's place in a package manifest's file list.
using FileIndex = ManifestIndex<struct FileIndexTag>;

}  // namespace kiv
