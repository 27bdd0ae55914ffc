// Chunk checksums of a byte stream.
#include "kiv/publish/chunk_checksummer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "kiv/file/crc32.h"

namespace kiv::publish {

ChunkChecksummer::ChunkChecksummer(uint32_t chunkSize) : chunkSize_(chunkSize) {
  if (chunkSize == 0) throw std::invalid_argument("ChunkChecksummer needs a chunk size above 0");
}

// Each pass takes at most the rest of the current chunk, so a block that crosses chunk ends is
// split. With chunkSize 4, filled_ 3 and 6 bytes fed: 1 byte closes that chunk, 4 bytes close
// another, and 1 byte starts a third.
void ChunkChecksummer::Update(const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_ += length;
  while (length > 0) {
    const size_t take = std::min<size_t>(length, chunkSize_ - filled_);
    crc_ = file::Crc32(bytes, take, crc_);
    filled_ += static_cast<uint32_t>(take);
    bytes += take;
    length -= take;
    if (filled_ == chunkSize_) {
      checksums_.push_back(crc_);
      filled_ = 0;
      crc_ = 0;
    }
  }
}

// A trailing partial chunk gets its own checksum. When the data is an exact multiple of the chunk
// size, filled_ is 0 here and nothing more is added.
std::vector<uint32_t> ChunkChecksummer::Finish() {
  if (filled_ > 0) checksums_.push_back(crc_);
  filled_ = 0;
  crc_ = 0;
  size_ = 0;
  return std::exchange(checksums_, {});
}

}  // namespace kiv::publish
