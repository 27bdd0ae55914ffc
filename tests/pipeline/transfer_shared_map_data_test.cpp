// The chunk record: rewinding takes back exactly what the chunk counted, blame counts each node
// once, and the details of a failed check and of a request read as the logs expect.
#include "kiv/pipeline/transfer_shared_map_data.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <vector>

#include "kiv/pipeline/checksum_status_data.h"
#include "kiv/pipeline/http_transfer_status_data.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "pipeline/chunk_pipeline_harness.h"

namespace kiv::pipeline_test {
namespace {

// Credit adds straight to the shared progress counter (5000 + 1200 = 6200), and Rewind subtracts
// only what this chunk credited, so progress returns to 5000. A second Rewind finds CreditedBytes
// at zero and takes nothing more.
TEST(TransferSharedMapDataTest, RewindTakesBackTheCreditedBytesOnce) {
  auto progress = std::make_shared<CountingProgress>();
  progress->progress = 5000;
  // Bounds are inclusive, so 0 to 4095 is a 4096-byte chunk. The fourth argument is the expected
  // checksum, as the description test shows.
  TransferSharedMapData chunk(std::make_shared<TransferSharedFileData>("f", 4096), 0, 4095, 1,
                              progress);
  chunk.Credit(1200);
  EXPECT_EQ(6200u, progress->progress.load());
  chunk.Rewind();
  EXPECT_EQ(5000u, progress->progress.load());
  EXPECT_EQ(0u, chunk.CreditedBytes());
  chunk.Rewind();
  EXPECT_EQ(5000u, progress->progress.load());
}

// The credited amounts fall below, at and above the 4096-byte length. Settling replaces whatever
// was credited with the length: from 6000 it takes back 1904, and from 0 it adds 4096.
TEST(TransferSharedMapDataTest, AVerifiedChunkCountsItsLengthOnceWhateverWasCredited) {
  for (const uint64_t credited : {0ull, 1000ull, 4096ull, 6000ull}) {
    SCOPED_TRACE(credited);
    auto progress = std::make_shared<CountingProgress>();
    // A null file works here because settling only touches the byte counts and the progress
    // counter.
    TransferSharedMapData chunk(nullptr, 0, 4095, 1, progress);
    chunk.Credit(credited);
    chunk.SettleVerified();
    EXPECT_EQ(4096u, progress->progress.load());
    EXPECT_EQ(4096u, progress->verified.load());
    EXPECT_EQ(4096u, chunk.CreditedBytes());
  }
}

// Where the next request starts, and who a failed check blames, after the attempts so far.
TEST(TransferSharedMapDataTest, ASupersededRequestsBytesStayAndAssembledBytesBlameNoNode) {
  using http::State;
  struct Attempt {
    uint32_t node;
    State state;
    uint64_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Attempt> attempts;  // on a chunk of bytes 1000 to 1999
    uint64_t continueFrom;
    bool assembled;
    uint32_t blamedMask;  // after a failed check
  };
  // The superseded case keeps its 300 bytes, so the next request starts at 1000 + 300 = 1300. A
  // timeout keeps nothing, so it starts again at 1000. Only a single node that supplied the whole
  // chunk is blamed: 0b100 is node 2's bit. A chunk assembled from two nodes blames none.
  const Case cases[] = {
      {"untried", {}, 1000, false, 0},
      {"one whole success", {{2, State::Success, 1000}}, 1000, false, 0b100},
      {"superseded with bytes", {{1, State::Superseded, 300}}, 1300, false, 0},
      {"superseded without a byte", {{1, State::Superseded, 0}}, 1000, false, 0},
      {"a timed-out tail is not kept", {{1, State::Timeout, 300}}, 1000, false, 0},
      {"the rest from another node", {{1, State::Superseded, 300}, {2, State::Success, 700}},
       1000, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferSharedMapData chunk(nullptr, 1000, 1999, 1, nullptr);
    uint64_t position = 1000;
    for (const Attempt& a : c.attempts) {
      // The position passed is the absolute offset just past the bytes received. In the last case
      // that is 1000 + 300 = 1300, then 1300 + 700 = 2000, one past the upper bound 1999.
      position = chunk.ContinueFrom() + a.bytes;
      chunk.RecordAttempt(a.node, http::RequestResult(a.state, a.bytes), position);
    }
    // A success that filled the chunk leaves nothing to continue: the check comes next.
    if (c.attempts.empty() || c.attempts.back().state != State::Success) {
      EXPECT_EQ(c.continueFrom, chunk.ContinueFrom());
    }
    EXPECT_EQ(c.assembled, chunk.IsAssembled());
    // This simulates a failed check. It may blame a node and must reset the chunk whatever the
    // attempts were.
    chunk.RejectBytes();
    EXPECT_EQ(c.blamedMask, chunk.BadNodeMask());
    // A rejected chunk starts over whole.
    EXPECT_EQ(1000u, chunk.ContinueFrom());
    EXPECT_FALSE(chunk.IsAssembled());
  }
}

TEST(TransferSharedMapDataTest, BlameCountsEachNodeOnce) {
  // Only the blame mask is exercised, so empty bounds, a zero checksum and null file and progress
  // are enough.
  TransferSharedMapData chunk(nullptr, 0, 0, 0, nullptr);
  chunk.MarkBadNode(2);
  chunk.MarkBadNode(2);
  chunk.MarkBadNode(34);  // the same bit as 2
  chunk.MarkBadNode(0);
  // Four calls set two bits: 2 and 34 share bit 2 and 0 sets bit 0, so a repeated or colliding
  // node is counted once.
  EXPECT_EQ(0b101u, chunk.BadNodeMask());
  EXPECT_EQ(2u, chunk.BadNodeCount());
}

TEST(TransferSharedMapDataTest, DescriptionsAndSummaries) {
  // The chunk covers 1048576 to 2097151. Its expected checksum 0x0badf00d is described in hex
  // without the leading zero.
  auto chunk = std::make_shared<TransferSharedMapData>(
      std::make_shared<TransferSharedFileData>("data/map.bin", 3000000), 1048576, 2097151,
      0x0badf00d, nullptr);
  chunk->Credit(100);
  http::RequestResult last(http::State::Success, 100);
  last.httpResponseCode = 206;
  last.ip = "127.0.0.1";
  // The position is the chunk's lower bound plus the 100 bytes credited above.
  chunk->RecordAttempt(0, last, 1048576 + 100);
  chunk->MarkBadNode(1);

  boost::property_tree::ptree tree;
  chunk->Describe(tree);
  EXPECT_EQ("data/map.bin", tree.get<std::string>("filePath"));
  EXPECT_EQ("3000000", tree.get<std::string>("fileSize"));
  EXPECT_EQ("1048576", tree.get<std::string>("lowerBound"));
  EXPECT_EQ("2097151", tree.get<std::string>("upperBound"));
  EXPECT_EQ("badf00d", tree.get<std::string>("expectedChecksum"));
  EXPECT_EQ("100", tree.get<std::string>("fileProgressBytes"));

  // The first argument is the computed CRC. It differs from the expected one, so the check failed.
  const ChecksumStatusData checksum(0xcbf43926, chunk);
  EXPECT_EQ(TransferError::ChecksumMismatch, checksum.ToTransferError());
  // The summary joins fields with pipes, among them the file size, the lower bound, the last
  // response code and address, and the expected then the actual checksum in hex.
  EXPECT_EQ("error|6|3000000|1048576|100|100|206|1|127.0.0.1|badf00d|cbf43926",
            checksum.ToString());

  // Unsigned, nothing of a SHA-256 is described and the reason names the checksum.
  EXPECT_FALSE(tree.get_optional<std::string>("expectedSha256"));
  EXPECT_EQ("data/map.bin does not match its checksum in the chunk at bytes 1048576 to 2097151",
            checksum.GetReason());

  // A signed chunk: its digest is described; the reason tells a failed digest from a failed
  // checksum by which of the two did not match.
  const trust::Sha256Digest signedDigest = trust::Sha256::Of("signed");
  auto signedChunk = std::make_shared<TransferSharedMapData>(
      std::make_shared<TransferSharedFileData>("data/map.bin", 3000000), 0, 1048575, 0x0badf00d,
      nullptr, signedDigest);
  boost::property_tree::ptree signedTree;
  signedChunk->Describe(signedTree);
  EXPECT_EQ(trust::ToHex(signedDigest), signedTree.get<std::string>("expectedSha256"));
  struct Case {
    uint32_t crc;
    trust::Sha256Digest digest;
    bool digestMismatch;
    const char* reason;
  };
  // Only a matching CRC with a different digest counts as a digest mismatch. Once the CRC differs,
  // the reason names the checksum even if the digest is forged too.
  const Case cases[] = {
      {0x0badf00d, trust::Sha256::Of("forged"), true, "does not match its signed digest"},
      {0xcbf43926, trust::Sha256::Of("forged"), false, "does not match its checksum"},
      {0xcbf43926, signedDigest, false, "does not match its checksum"},
  };
  for (const Case& c : cases) {
    // The third argument is the computed digest. It is described as actualSha256 in every case.
    const ChecksumStatusData status(c.crc, signedChunk, c.digest);
    EXPECT_EQ(c.digestMismatch, status.IsDigestMismatch());
    EXPECT_EQ(std::string("data/map.bin ") + c.reason + " in the chunk at bytes 0 to 1048575",
              status.GetReason());
    EXPECT_EQ(TransferError::ChecksumMismatch, status.ToTransferError());
    boost::property_tree::ptree described;
    status.Describe(described);
    EXPECT_EQ(trust::ToHex(c.digest), described.get<std::string>("actualSha256"));
  }

  // A timeout's summary carries its error details. Success and cancellation produce an empty
  // summary, so nothing is logged for them.
  http::RequestResult timeout(http::State::Timeout, 0);
  timeout.errorDetails = "libcurl error 28 (HTTP 0)";
  EXPECT_EQ("error|2|12|libcurl error 28 (HTTP 0)",
            HttpTransferStatusData("h", timeout).ToString());
  EXPECT_EQ("",
            HttpTransferStatusData("h", http::RequestResult(http::State::Success, 1)).ToString());
  EXPECT_EQ("",
            HttpTransferStatusData("h", http::RequestResult(http::State::Cancelled, 1)).ToString());
}

}  // namespace
}  // namespace kiv::pipeline_test
