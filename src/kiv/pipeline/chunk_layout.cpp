// The bounds and expected checksum of each chunk of a file.
#include "kiv/pipeline/chunk_layout.h"

#include <algorithm>
#include <stdexcept>

#include "kiv/manifest/file_manifest.h"
#include "kiv/settings/transfer_behavior.h"

namespace kiv {

// Chunk index times chunk size, in 64 bits, with the last chunk clipped to the file size. Example:
// size 10 and chunk size 4 give index 2 the bounds 8 to 9. The upper bound is inclusive.
ChunkBounds ChunkBoundsOf(const FileManifest& file, ChunkIndex index) {
  const uint64_t chunkSize = file.GetChunkSize();
  const uint64_t lower = static_cast<uint64_t>(index.Value()) * chunkSize;
  const uint64_t end = std::min(lower + chunkSize, file.GetSize());
  return ChunkBounds{lower, end - 1};
}

uint32_t ChecksumOf(const FileManifest& file, ChunkIndex index) {
  // No bounds check here: index must be below the checksum count, which CheckedChunkCount ensures.
  return file.GetChecksums()[index.Value()];
}

uint32_t CheckedChunkCount(const FileManifest& file) {
  const uint32_t count = file.GetChunkCount();
  // Extra checksums are allowed; fewer than the chunk count is a broken manifest.
  if (file.GetChecksums().size() < count) {
    throw std::logic_error("File manifest of " + file.GetPath() + " has " +
                           std::to_string(file.GetChecksums().size()) + " checksums for " +
                           std::to_string(count) + " chunks");
  }
  return count;
}

uint32_t ParallelCapacity(const TransferBehavior& behavior) {
  // A setting of zero or less becomes 1, so at least one chunk can run.
  return static_cast<uint32_t>(std::max(behavior.settings.parallelCapacity, 1));
}

}  // namespace kiv
