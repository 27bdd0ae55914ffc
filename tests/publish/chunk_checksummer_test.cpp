// Chunk checksums: known answers, and chunk boundaries that do not depend on how the bytes are
// fed in.
#include "kiv/publish/chunk_checksummer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kiv/file/crc32.h"

namespace kiv::publish {
namespace {

// Feeds data in pieces of block bytes, the last possibly shorter, and returns the per-chunk CRCs.
// Example: "123456789" with block 2 is fed as 2, 2, 2, 2, 1 bytes. Size must equal the total
// number of bytes fed.
std::vector<uint32_t> FeedInBlocks(const std::string& data, uint32_t chunkSize, size_t block) {
  ChunkChecksummer checksummer(chunkSize);
  for (size_t i = 0; i < data.size(); i += block) {
    checksummer.Update(data.data() + i, std::min(block, data.size() - i));
  }
  EXPECT_EQ(checksummer.Size(), data.size());
  return checksummer.Finish();
}

TEST(ChunkChecksummerTest, KnownAnswer) {
  // CRC-32/ISO-HDLC check value.
  EXPECT_EQ(FeedInBlocks("123456789", 9, 9), std::vector<uint32_t>{0xCBF43926u});
  // A chunk larger than the input yields a single chunk, so the result equals the whole-input
  // check value even when fed two bytes at a time.
  EXPECT_EQ(FeedInBlocks("123456789", 1u << 20, 2), std::vector<uint32_t>{0xCBF43926u});
}

TEST(ChunkChecksummerTest, ChunkBoundaries) {
  std::string data;
  // Produces a varied, repeatable byte pattern, so neighbouring chunks get different CRCs.
  for (int i = 0; i < 4099; ++i) data += static_cast<char>(i * 7 + 3);
  struct Case {
    const char* name;
    size_t size;
    uint32_t chunkSize;
    size_t chunks;
  };
  const Case kCases[] = {
      {"empty", 0, 4, 0},
      {"less than a chunk", 3, 4, 1},
      {"exact multiple", 4096, 1024, 4},
      {"one byte over", 4097, 1024, 5},
      {"one byte under", 4095, 1024, 4},
      {"one-byte chunks", 5, 1, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = data.substr(0, c.size);
    std::vector<uint32_t> expected;
    // Expected values come from Crc32 applied to each chunk on its own. When the size is not a
    // multiple the last chunk is shorter; for example 4097 with chunk 1024 gives four full chunks
    // and one of a single byte.
    for (size_t at = 0; at < bytes.size(); at += c.chunkSize) {
      const size_t length = std::min<size_t>(c.chunkSize, bytes.size() - at);
      expected.push_back(file::Crc32(bytes.data() + at, length));
    }
    ASSERT_EQ(expected.size(), c.chunks);
    // Blocks that straddle chunk boundaries, match them, or are single bytes.
    for (const size_t block : {size_t{1}, size_t{7}, size_t{c.chunkSize}, size_t{5000}}) {
      SCOPED_TRACE(block);
      EXPECT_EQ(FeedInBlocks(bytes, c.chunkSize, block), expected);
    }
  }
}

// After Finish, the next Update starts a new sequence: the earlier six bytes give two chunks and
// do not carry over.
TEST(ChunkChecksummerTest, FinishStartsOver) {
  ChunkChecksummer checksummer(4);
  checksummer.Update("abcdef", 6);
  EXPECT_EQ(checksummer.Finish().size(), 2u);
  checksummer.Update("abc", 3);
  const std::vector<uint32_t> again = checksummer.Finish();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], file::Crc32("abc", 3));
}

TEST(ChunkChecksummerTest, RefusesChunkSizeZero) {
  EXPECT_THROW(ChunkChecksummer(0), std::invalid_argument);
}

}  // namespace
}  // namespace kiv::publish
