// Chunk views on a descriptor: writes at their positions, the checksum of one whole pass.
#include "kiv/file/posix/descriptor_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "file/private_tmpfs.h"
#include "file/scratch_folder.h"
#include "kiv/file/crc32.h"
#include "kiv/file/exceptions.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/file/running_digest.h"

namespace kiv::file::posix {
namespace {

using testing::ScratchFolder;

uint32_t ZlibCrc(const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(length)));
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The running checksum of everything Visit hands out, and how many bytes that was.
struct Visited {
  uint32_t crc = 0;
  uint64_t bytes = 0;
};

Visited VisitAll(MemoryMappedData& view) {
  Visited visited;
  view.Visit([&](const uint8_t* data, uint32_t length) {
    visited.crc = Crc32(data, length, visited.crc);
    visited.bytes += length;
  });
  return visited;
}

// A digest that keeps the bytes it is fed, so a test sees exactly what the view gave it.
struct RecordingDigest : RunningDigest {
  void Restart() override {
    bytes.clear();
    ++restarts;
  }
  void Update(const uint8_t* data, uint32_t length) override {
    bytes.insert(bytes.end(), data, data + length);
  }
  std::vector<uint8_t> bytes;
  int restarts = 0;
};

class DescriptorViewTest : public ::testing::Test {
 protected:
  std::shared_ptr<SharedFile> Create(const std::string& name, uint64_t size) {
    auto file = filesystem_.OpenSharedFile(scratch_.Path(), name, OpenMode::OpenOrCreate, false,
                                           0, size - 1);
    EXPECT_TRUE(file->Allocate(size));
    return file;
  }
  std::string PathOf(const std::string& name) const { return (scratch_ / name).string(); }

  FilesystemImpl filesystem_;
  ScratchFolder scratch_;
};

// Bytes written in blocks of any size land at their positions, and Visit hands the chunk back
// in order across its read blocks (chunks larger than one block, not aligned to one).
TEST_F(DescriptorViewTest, WritesLandAtTheirPositionsAndVisitChecksumsTheFile) {
  constexpr uint64_t kSize = 3u << 20;
  auto file = Create("f.bin", kSize);
  const std::vector<uint8_t> content = RandomBytes(kSize, 7);
  struct Case {
    const char* name;
    uint64_t first, last;
    uint32_t block;
  };
  const Case kCases[] = {
      {"one byte", 5, 5, 1},
      {"unaligned, odd blocks", 1000, 1000 + 700000 - 1, 16381},
      {"the tail of the file in one write", kSize - 300000, kSize - 1, 300000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto view = file->Map(c.first, c.last);
    uint64_t at = c.first;
    while (at <= c.last) {
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(c.block, c.last - at + 1));
      ASSERT_EQ(count, view->Write(content.data() + at, count));
      at += count;
      EXPECT_EQ(at, view->Tell());
    }
    const uint64_t length = c.last - c.first + 1;
    const Visited visited = VisitAll(*view);
    EXPECT_EQ(length, visited.bytes);
    EXPECT_EQ(ZlibCrc(content.data() + c.first, length), visited.crc);
    view->Seek(c.first);
    uint8_t first[16] = {};
    const uint32_t got = view->Read(first, static_cast<uint32_t>(std::min<uint64_t>(16, length)));
    EXPECT_EQ(0, std::memcmp(content.data() + c.first, first, got));
  }
  // What was written is in the file, read by other means.
  const int fd = open(PathOf("f.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> back(700000);
  ASSERT_EQ(static_cast<ssize_t>(back.size()), pread(fd, back.data(), back.size(), 1000));
  close(fd);
  EXPECT_EQ(0, std::memcmp(content.data() + 1000, back.data(), back.size()));
  EXPECT_THROW(file->Map(0, 9)->Write(content.data(), 11), OutOfBoundsException);
}

// A view outlives its shared file and still writes to the file it was made for.
TEST_F(DescriptorViewTest, AViewOutlivesItsSharedFile) {
  auto view = Create("f.bin", 4096)->Map(100, 199);
  const std::vector<uint8_t> content = RandomBytes(100, 3);
  ASSERT_EQ(100u, view->Write(content.data(), 100));
  EXPECT_EQ(ZlibCrc(content.data(), 100), VisitAll(*view).crc);
}

// A file cut under the transfer fails the view's reads and writes with InvalidMapException,
// whether the cut lies inside the chunk or after it, and is not grown back by them.
TEST_F(DescriptorViewTest, AFileThatShrankFailsTheVisit) {
  constexpr uint64_t kSize = 1u << 20;
  struct Case {
    const char* name;
    uint64_t cutTo;
  };
  const Case kCases[] = {
      {"to nothing", 0},
      {"inside the chunk", 300000},
      {"after the chunk, before the end", 600000},
      {"by one byte", kSize - 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto file = Create(std::string("cut") + std::to_string(c.cutTo), kSize);
    auto view = file->Map(200000, 499999);
    const std::vector<uint8_t> content = RandomBytes(300000, 5);
    ASSERT_EQ(300000u, view->Write(content.data(), 300000));
    ASSERT_EQ(0, truncate(PathOf(std::string("cut") + std::to_string(c.cutTo)).c_str(),
                          static_cast<off_t>(c.cutTo)));
    EXPECT_THROW(VisitAll(*view), InvalidMapException);
    // The chunk was written whole in one pass: its running checksum is no proof either.
    EXPECT_THROW(view->WrittenChecksum(), InvalidMapException);
    view->Seek(200000);
    EXPECT_THROW(view->Write(content.data(), 1000), InvalidMapException);
    EXPECT_EQ(c.cutTo, std::filesystem::file_size(PathOf(std::string("cut") + std::to_string(c.cutTo))))
        << "a write to a cut file grows it back";
    if (c.cutTo <= 200000) {
      uint8_t byte = 0;
      EXPECT_THROW(view->Read(&byte, 1), InvalidMapException);
    }
  }
}

// A chunk wholly inside a hole reads as zeros; one byte of data in it makes it data. The chunk
// ends on the first byte of a block, so data there is data of the chunk.
TEST_F(DescriptorViewTest, AChunkInAHoleReadsAsZeros) {
  constexpr uint64_t kBlock = 64 << 10;
  constexpr uint64_t kSize = 16 * kBlock;
  struct Case {
    const char* name;
    int64_t dataAt;  // -1: none
    bool inHole;
  };
  const Case kCases[] = {
      {"no data at all", -1, true},
      {"data only after the chunk", 9 * kBlock, true},
      {"data only before the chunk", 4 * kBlock - 1, true},
      {"data on the chunk's last byte", 8 * kBlock, false},
      {"data on the chunk's first byte", 4 * kBlock, false},
  };
  const std::vector<uint8_t> zeros(4 * kBlock + 1, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = "sparse" + std::to_string(c.dataAt + 1);
    const std::string path = scratch_.WriteFile(name, "").string();
    ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(kSize)));
    if (c.dataAt >= 0) {
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const uint8_t byte = 0;  // a written zero is data all the same
      ASSERT_EQ(1, pwrite(fd, &byte, 1, c.dataAt));
      ASSERT_EQ(0, fsync(fd));
      close(fd);
    }
    auto file =
        filesystem_.OpenSharedFile(scratch_.Path(), name, OpenMode::OpenExisting, false, 0,
                                   kSize - 1);
    auto view = std::dynamic_pointer_cast<DescriptorView>(file->Map(4 * kBlock, 8 * kBlock));
    ASSERT_TRUE(view);
    if (c.dataAt < 0 && !view->InHole()) GTEST_SKIP() << "the file system reports no holes";
    EXPECT_EQ(c.inHole, view->InHole());
    const Visited visited = VisitAll(*view);
    EXPECT_EQ(4 * kBlock + 1, visited.bytes);
    EXPECT_EQ(ZlibCrc(zeros.data(), zeros.size()), visited.crc);
  }
}

// A write the file system takes only in part raises and leaves the position where it was, and
// the bytes that did not land never verify: the view checksums the file, not the buffer.
TEST_F(DescriptorViewTest, AShortWriteNeverVerifies) {
  constexpr uint64_t kSize = 64 << 10;
  auto file = Create("short.bin", kSize);
  auto view = file->Map(0, kSize - 1);
  const std::vector<uint8_t> content = RandomBytes(kSize, 11);
  const testing::ChildOutcome outcome = testing::RunInChild(
      [] {
        // Writes may reach 40 KiB into any file; the one below stops there half-way.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("getrlimit failed");
        limit.rlim_cur = 40 << 10;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        return std::string();
      },
      [&]() -> std::string {
        if (view->Write(content.data(), 32 << 10) != 32u << 10) return "first write";
        try {
          view->Write(content.data() + (32 << 10), 32 << 10);
          return "the write past the limit answered";
        } catch (const InsufficientSpaceException&) {
        }
        if (view->Tell() != 32u << 10) return "the position moved by the failed write";
        if (view->WrittenChecksum()) return "a short write left a running checksum";
        if (VisitAll(*view).crc == ZlibCrc(content.data(), content.size())) {
          return "the chunk verified with bytes missing";
        }
        return std::string();
      });
  if (outcome.kind == testing::ChildOutcome::Skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(testing::ChildOutcome::Passed, outcome.kind) << outcome.message;
}

// Only one unbroken pass of writes from the chunk's start, covering it whole, gives a checksum
// without a read-back, and that checksum is the one of the file's bytes; every other history
// leaves the check to Visit.
TEST_F(DescriptorViewTest, AWrittenChecksumNeedsOneUnbrokenPassOverTheChunk) {
  constexpr uint64_t kFirst = 4096;
  constexpr uint64_t kLength = 96 << 10;
  constexpr uint64_t kQ = kLength / 4;
  const std::vector<uint8_t> content = RandomBytes(kLength, 21);
  // Writes of content[from, to) at from (after a Seek there when it is not where the view is).
  struct Piece {
    uint64_t from;
    uint64_t to;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool checksumKnown;
  };
  const Case kCases[] = {
      {"one pass in uneven blocks", {{0, 1000}, {1000, 3 * kQ + 7}, {3 * kQ + 7, kLength}}, true},
      {"a pass restarted from the start", {{0, 2 * kQ}, {0, kLength}}, true},
      {"a step back mid-way", {{0, 2 * kQ}, {kQ, kLength}}, false},
      // Every byte of the chunk written, out of order.
      {"a gap", {{0, kQ}, {2 * kQ, kLength}, {kQ, 2 * kQ}}, false},
      {"stopped short of the end", {{0, kLength - 1}}, false},
      {"nothing written", {}, false},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto file = Create("pass" + std::to_string(index++), kFirst + kLength + 4096);
    auto view = file->Map(kFirst, kFirst + kLength - 1);
    // The digest kept beside the checksum takes exactly the bytes of the pass it stands for.
    auto digest = std::make_shared<RecordingDigest>();
    ASSERT_TRUE(view->KeepWrittenDigest(digest));
    for (const Piece& piece : c.pieces) {
      if (view->Tell() != kFirst + piece.from) view->Seek(kFirst + piece.from);
      ASSERT_EQ(piece.to - piece.from,
                view->Write(content.data() + piece.from,
                            static_cast<uint32_t>(piece.to - piece.from)));
    }
    const std::optional<uint32_t> written = view->WrittenChecksum();
    ASSERT_EQ(c.checksumKnown, written.has_value());
    if (written) {
      EXPECT_EQ(ZlibCrc(content.data(), kLength), *written);
      EXPECT_EQ(*written, VisitAll(*view).crc);
      EXPECT_TRUE(digest->bytes == content);
      // Back at the start a new pass begins and the old checksum is gone.
      view->Seek(kFirst);
      EXPECT_FALSE(view->WrittenChecksum().has_value());
    }
  }
}

// A digest kept from the middle of a pass has missed its start: that pass no longer counts, and
// the next pass from the start is whole in both.
TEST_F(DescriptorViewTest, ADigestKeptAfterTheFirstWriteWaitsForTheNextPass) {
  constexpr uint64_t kSize = 32 << 10;
  auto file = Create("late.bin", kSize);
  auto view = file->Map(0, kSize - 1);
  const std::vector<uint8_t> content = RandomBytes(kSize, 29);
  ASSERT_EQ(kSize / 2, view->Write(content.data(), kSize / 2));
  auto digest = std::make_shared<RecordingDigest>();
  ASSERT_TRUE(view->KeepWrittenDigest(digest));
  ASSERT_EQ(kSize / 2, view->Write(content.data() + kSize / 2, kSize / 2));
  EXPECT_FALSE(view->WrittenChecksum().has_value());
  view->Seek(0);
  ASSERT_EQ(kSize, view->Write(content.data(), kSize));
  ASSERT_TRUE(view->WrittenChecksum().has_value());
  EXPECT_TRUE(digest->bytes == content);
}

// A write that fails breaks the pass for good, even when the rest of the chunk is then written
// where the pass left off: the file was cut and grown back in between, so the bytes of the
// first half are gone from it while the running checksum still has them.
TEST_F(DescriptorViewTest, AFailedWriteBreaksThePass) {
  constexpr uint64_t kSize = 64 << 10;
  auto file = Create("broken.bin", kSize);
  auto view = file->Map(0, kSize - 1);
  const std::vector<uint8_t> content = RandomBytes(kSize, 23);
  ASSERT_EQ(kSize / 2, view->Write(content.data(), kSize / 2));
  ASSERT_EQ(0, truncate(PathOf("broken.bin").c_str(), 0));
  EXPECT_THROW(view->Write(content.data() + kSize / 2, kSize / 2), InvalidMapException);
  ASSERT_EQ(0, truncate(PathOf("broken.bin").c_str(), static_cast<off_t>(kSize)));
  ASSERT_EQ(kSize / 2, view->Write(content.data() + kSize / 2, kSize / 2));
  EXPECT_FALSE(view->WrittenChecksum().has_value());
  EXPECT_NE(ZlibCrc(content.data(), kSize), VisitAll(*view).crc);
}

}  // namespace
}  // namespace kiv::file::posix
