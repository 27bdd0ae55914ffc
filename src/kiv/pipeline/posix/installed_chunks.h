// Which chunks of an installed file already hold what the package says they hold.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "kiv/trust/sha256.h"

namespace kiv {
class FileManifest;
}

namespace kiv::posix {

// Reads the file fd once, front to back, and answers for every chunk of file whether its bytes
// match its CRC-32 (and, with digests, its signed SHA-256). A chunk the file does not reach
// whole does not match. Throws the kiv::file exception of a read failure.
std::vector<bool> VerifyInstalledChunks(int fd, const FileManifest& file,
                                        const std::vector<trust::Sha256Digest>* digests);

// Told the length of each chunk once it is read and judged; false stops the read there (the
// chunks not reached then count as not matching).
using ChunkReadObserver = std::function<bool(uint64_t length)>;

// The same, telling observer of every chunk read.
std::vector<bool> VerifyInstalledChunks(int fd, const FileManifest& file,
                                        const std::vector<trust::Sha256Digest>* digests,
                                        const ChunkReadObserver& observer);

// The same for a chunk list kept apart from a manifest (an earlier version's); answers whether
// the file is exactly size bytes and every chunk matches.
bool InstalledFileMatches(int fd, uint64_t size, uint32_t chunkSize,
                          const std::vector<uint32_t>& checksums);

}  // namespace kiv::posix
