// Cuts a file's bytes, fed in blocks of any size, into chunks of a fixed size and computes the
// CRC-32 of each chunk, as the package manifest lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::publish {

class ChunkChecksummer {
 public:
  // Throws std::invalid_argument for a chunk size of 0.
  explicit ChunkChecksummer(uint32_t chunkSize);

  void Update(const void* data, size_t length);
  // Closes the last, possibly shorter chunk and returns one checksum per chunk, in chunk order
  // (none for a file without bytes). The checksummer is then empty again.
  std::vector<uint32_t> Finish();

  // Bytes fed since construction or the last Finish.
  uint64_t Size() const { return size_; }

 private:
  const uint32_t chunkSize_;
  uint32_t filled_ = 0;  // bytes of the current chunk so far
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  std::vector<uint32_t> checksums_;
};

}  // namespace kiv::publish
