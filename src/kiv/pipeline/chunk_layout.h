// How a file splits into chunks: chunk i covers [i * c, min((i + 1) * c, size) - 1], and its
// expected checksum is the i-th of the file's list.
#pragma once

#include <cstdint>

#include "kiv/manifest/manifest_index.h"

namespace kiv {

class FileManifest;
class TransferBehavior;

struct ChunkBounds {
  uint64_t lowerBound;
  uint64_t upperBound;
};

// The bounds of chunk index (which must be below the file's chunk count).
ChunkBounds ChunkBoundsOf(const FileManifest& file, ChunkIndex index);
// The CRC-32 the manifest gives chunk index (below CheckedChunkCount).
uint32_t ChecksumOf(const FileManifest& file, ChunkIndex index);
// The file's chunk count; std::logic_error when the checksum list is shorter, so that a chunk
// never goes without a checksum to check against.
uint32_t CheckedChunkCount(const FileManifest& file);
// The lazy works' capacity from the settings; at least 1.
uint32_t ParallelCapacity(const TransferBehavior& behavior);

}  // namespace kiv
