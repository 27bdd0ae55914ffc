// Chunks of a signed package against their SHA-256 as well as their CRC-32: a chunk forged so
// that its CRC-32 still matches is accepted without the signed digests (the limit of CRC-32) and
// refused with them, whether it arrives from a node (the running digest of the bytes written),
// lies on the disk from an earlier run (read back on resume) or is found by a verification.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/file/crc32.h"
#include "kiv/pipeline/checksum_status_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/pipeline/transfer_single_file_work.h"
#include "kiv/pipeline/verify_single_file_work.h"
#include "kiv/trust/sha256.h"
#include "kiv/trust/signed_statement.h"
#include "pipeline/chunk_pipeline_harness.h"
#include "support/test_node_server.h"
#include "support/test_files.h"

namespace kiv::pipeline_test {
namespace {

namespace fs = std::filesystem;
using kiv::test::ReadFile;
using kiv::test::WriteFile;

constexpr uint32_t kChunk = 64 * 1024;
constexpr uint32_t kForgedChunk = 2;
const std::string kServedPrefix = "/packages/P1/42/7/";

bool IsExecutable(const fs::path& path) {
  struct stat info = {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

uint32_t Crc(const std::string& bytes) { return file::Crc32(bytes.data(), bytes.size()); }

// Changes the byte at `at`, then four bytes at fixAt so that the CRC-32 of bytes is what it
// was: CRC-32 is affine over GF(2), so the 32 bits at fixAt can cancel any change.
std::string ForgeKeepingCrc(std::string bytes, size_t at, size_t fixAt) {
  const uint32_t wanted = Crc(bytes);
  bytes[at] = static_cast<char>(bytes[at] ^ 0xA5);
  const uint32_t now = Crc(bytes);
  // basis[b]: a combination of bit flips (mask) whose CRC change has highest bit b.
  std::array<std::pair<uint32_t, uint32_t>, 32> basis{};
  std::array<bool, 32> has{};
  for (uint32_t j = 0; j < 32; ++j) {
    std::string flipped = bytes;
    flipped[fixAt + j / 8] = static_cast<char>(flipped[fixAt + j / 8] ^ (1u << (j % 8)));
    uint32_t change = Crc(flipped) ^ now;
    uint32_t mask = 1u << j;
    for (int b = 31; b >= 0 && change != 0; --b) {
      if ((change >> b & 1u) == 0) continue;
      if (!has[b]) {
        basis[b] = {change, mask};
        has[b] = true;
        change = 0;
        break;
      }
      change ^= basis[b].first;
      mask ^= basis[b].second;
    }
  }
  uint32_t need = now ^ wanted;
  uint32_t flips = 0;
  for (int b = 31; b >= 0; --b) {
    if ((need >> b & 1u) == 0) continue;
    if (!has[b]) throw std::logic_error("ForgeKeepingCrc: no patch at this position");
    need ^= basis[b].first;
    flips ^= basis[b].second;
  }
  for (uint32_t j = 0; j < 32; ++j) {
    if (flips >> j & 1u) {
      bytes[fixAt + j / 8] = static_cast<char>(bytes[fixAt + j / 8] ^ (1u << (j % 8)));
    }
  }
  return bytes;
}

// The statement of a package holding one file, as acquisition hands it on once verified.
std::shared_ptr<const trust::Statement> StatementOf(const std::string& path,
                                                    const std::string& content) {
  auto statement = std::make_shared<trust::Statement>();
  statement->role = trust::StatementRole::ExplicitVersion;
  trust::FileDigests file;
  file.path = path;
  for (uint64_t at = 0; at < content.size(); at += kChunk) {
    const size_t n = std::min<uint64_t>(kChunk, content.size() - at);
    file.chunks.push_back(trust::Sha256::Of(content.data() + at, n));
  }
  statement->files.push_back(std::move(file));
  return statement;
}

std::string RangeOf(uint32_t chunk, uint64_t size) {
  const uint64_t lower = uint64_t{chunk} * kChunk;
  const uint64_t upper = std::min<uint64_t>(lower + kChunk, size) - 1;
  return "bytes=" + std::to_string(lower) + "-" + std::to_string(upper);
}

EngineSettings ExecuteBanSettings() {
  EngineSettings settings = TestSettings();
  settings.allowExecute = true;
  return settings;
}

class SignedChunkTest : public ::testing::Test {
 protected:
  SignedChunkTest() : engine_(ExecuteBanSettings()) {}

  void SetUp() override {
    destination_ = fs::temp_directory_path() /
                   ("kiv-signed-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(destination_);
    fs::create_directories(destination_);
    forger_.Start();
    honest_.Start();
    engine_.SetDestination(destination_);
    // The forger comes first: every chunk is asked of it until it is blamed.
    engine_.SetNodes({forger_.Host(), honest_.Host()});
    ASSERT_EQ(Crc(Chunk(forged_, kForgedChunk)), Crc(Chunk(content_, kForgedChunk)));
    ASSERT_NE(Chunk(forged_, kForgedChunk), Chunk(content_, kForgedChunk));
  }
  void TearDown() override {
    forger_.Stop();
    honest_.Stop();
    fs::remove_all(destination_);
  }

  static std::string Chunk(const std::string& bytes, uint32_t index) {
    return bytes.substr(uint64_t{index} * kChunk, kChunk);
  }

  void Sign(bool withDigests) {
    engine_.wi->statement = withDigests ? StatementOf(path_, content_) : nullptr;
  }

  // A download of the one file, committed when it completes.
  RunOutcome Download() {
    auto file = std::make_shared<TestFileManifest>(path_, kChunk, content_);
    engine_.wi->package = std::make_shared<TestPackage>("", FileManifestList{file});
    RunOutcome outcome = engine_.Run(std::make_shared<TransferSingleFileWork>(engine_.wi, file));
    if (outcome.completed && outcome.status.result == WorkResult::Success) engine_.Commit();
    return outcome;
  }

  RunOutcome Verify() {
    auto file = std::make_shared<TestFileManifest>(path_, kChunk, content_);
    return engine_.Run(std::make_shared<VerifySingleFileWork>(engine_.wi, file));
  }

  static std::vector<std::string> Ranges(const test::TestNodeServer& server) {
    std::vector<std::string> ranges;
    for (const auto& r : server.Requests()) ranges.push_back(r.range);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }

  // Five chunks, the last one shorter; a program by its name, so the execute ban covers it.
  const std::string path_ = "bin/run.sh";
  const std::string content_ = Pattern(4 * kChunk + 777, 91);
  // Chunk 2 changed in its middle and patched in its last four bytes: same CRC-32.
  const std::string forged_ =
      ForgeKeepingCrc(content_, kForgedChunk * kChunk + kChunk / 2, 3 * kChunk - 4);
  fs::path destination_;
  test::TestNodeServer forger_;
  test::TestNodeServer honest_;
  Engine engine_;
};

TEST_F(SignedChunkTest, ForgingKeepsTheCrcOfTheChunkAndOnlyTouchesIt) {
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Crc(Chunk(forged_, i)), Crc(Chunk(content_, i)));
    EXPECT_EQ(Chunk(forged_, i) == Chunk(content_, i), i != kForgedChunk);
  }
}

// A node serves the forged chunk. Without signed digests the CRC-32 lets it in; with them the
// running SHA-256 of the written bytes refuses it, the node is blamed and the chunk comes from
// the other node. When every node forges, the chunk fails with a reason naming the digest.
TEST_F(SignedChunkTest, ANodeServingACrcPreservingForgeryIsRefusedOnlyWithSignedDigests) {
  struct Case {
    const char* name;
    bool signedDigests;
    bool honestServesForgery;
    bool completes;
    bool fileIsGenuine;
  };
  const Case cases[] = {
      {"unsigned: CRC-32 alone accepts the forgery", false, false, true, false},
      {"signed: the forger is blamed, the honest node serves", true, false, true, true},
      {"signed: every node forges", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(destination_);
    fs::create_directories(destination_);
    forger_.ClearRequests();
    honest_.ClearRequests();
    forger_.AddFile(kServedPrefix + path_, forged_);
    honest_.AddFile(kServedPrefix + path_, c.honestServesForgery ? forged_ : content_);
    Sign(c.signedDigests);

    const RunOutcome outcome = Download();

    ASSERT_TRUE(outcome.completed || outcome.retryPending);
    EXPECT_EQ(c.completes, outcome.completed && outcome.status.result == WorkResult::Success);
    const std::string onDisk = ReadFile(destination_ / path_);
    if (c.completes) {
      EXPECT_TRUE(onDisk == (c.fileIsGenuine ? content_ : forged_));
    }
    const std::string forgedRange = RangeOf(kForgedChunk, content_.size());
    const auto fromHonest = Ranges(honest_);
    if (!c.signedDigests) {
      // Every chunk from the first node, once.
      EXPECT_EQ(5u, forger_.Requests().size());
      EXPECT_TRUE(fromHonest.empty());
    } else if (!c.honestServesForgery) {
      // The forged chunk once from the forger, then from the honest node; the others never
      // leave the forger.
      const auto fromForger = Ranges(forger_);
      EXPECT_EQ(5u, fromForger.size());
      EXPECT_EQ(1, std::count(fromForger.begin(), fromForger.end(), forgedRange));
      EXPECT_EQ(std::vector<std::string>{forgedRange}, fromHonest);
    } else {
      const auto* data = dynamic_cast<const ChecksumStatusData*>(outcome.status.data.get());
      ASSERT_NE(nullptr, data) << "the failure names the chunk";
      EXPECT_TRUE(data->IsDigestMismatch());
      EXPECT_EQ(TransferError::ChecksumMismatch, data->ToTransferError());
      EXPECT_NE(std::string::npos, data->GetReason().find(
                                       path_ + " does not match its signed digest in the chunk "
                                               "at bytes 131072 to 196607"))
          << data->GetReason();
      // Both nodes were tried for the chunk and blamed.
      EXPECT_EQ(2u, data->GetChunk()->BadNodeCount());
    }
  }
}

// A copy from an earlier run holds the forged chunk (every CRC-32 matches): resuming reads each
// chunk back for both checks and fetches only the forged one again.
TEST_F(SignedChunkTest, ResumeReadsBackAndFetchesAgainOnlyTheChunkThatFailsItsDigest) {
  for (const bool signedDigests : {false, true}) {
    SCOPED_TRACE(signedDigests ? "signed" : "unsigned");
    WriteFile(destination_ / path_, forged_);
    forger_.ClearRequests();
    honest_.ClearRequests();
    forger_.AddFile(kServedPrefix + path_, content_);
    honest_.AddFile(kServedPrefix + path_, content_);
    Sign(signedDigests);

    const RunOutcome outcome = Download();

    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(WorkResult::Success, outcome.status.result);
    EXPECT_TRUE(ReadFile(destination_ / path_) == (signedDigests ? content_ : forged_));
    const std::vector<std::string> expected =
        signedDigests ? std::vector<std::string>{RangeOf(kForgedChunk, content_.size())}
                      : std::vector<std::string>{};
    EXPECT_EQ(expected, Ranges(forger_));
    EXPECT_TRUE(honest_.Requests().empty());
  }
}

// A program on the disk holding a forged chunk: unsigned, it passes and stays as it is; signed,
// the chunk is fetched again into the temporary file and the commit replaces the program whole,
// as a program: executable, with the publisher's bytes.
TEST_F(SignedChunkTest, AProgramHoldingAForgedChunkIsReplacedWholeOnlyWithSignedDigests) {
  for (const bool signedDigests : {false, true}) {
    SCOPED_TRACE(signedDigests ? "signed" : "unsigned");
    WriteFile(destination_ / path_, forged_);
    fs::permissions(destination_ / path_, fs::perms::owner_all);
    ASSERT_TRUE(IsExecutable(destination_ / path_));
    forger_.AddFile(kServedPrefix + path_, content_);
    honest_.AddFile(kServedPrefix + path_, content_);
    Sign(signedDigests);

    const RunOutcome outcome = Download();

    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(WorkResult::Success, outcome.status.result);
    EXPECT_TRUE(ReadFile(destination_ / path_) == (signedDigests ? content_ : forged_));
    EXPECT_TRUE(IsExecutable(destination_ / path_));
  }
}

// A verification of a copy holding the forged chunk: it passes on CRC-32 alone and fails with
// the signed digests, naming the chunk.
TEST_F(SignedChunkTest, VerificationOfAForgedCopyFailsOnlyWithSignedDigests) {
  for (const bool signedDigests : {false, true}) {
    SCOPED_TRACE(signedDigests ? "signed" : "unsigned");
    WriteFile(destination_ / path_, forged_);
    Sign(signedDigests);

    const RunOutcome outcome = Verify();

    ASSERT_TRUE(outcome.completed || outcome.retryPending);
    if (!signedDigests) {
      EXPECT_TRUE(outcome.completed);
      EXPECT_EQ(WorkResult::Success, outcome.status.result);
      continue;
    }
    EXPECT_NE(WorkResult::Success, outcome.status.result);
    const auto* data = dynamic_cast<const ChecksumStatusData*>(outcome.status.data.get());
    ASSERT_NE(nullptr, data);
    EXPECT_TRUE(data->IsDigestMismatch());
    EXPECT_EQ(uint64_t{kForgedChunk} * kChunk, data->GetChunk()->lowerBound);
    EXPECT_NE(std::string::npos, data->GetReason().find("does not match its signed digest"));
    // The genuine copy verifies.
    WriteFile(destination_ / path_, content_);
    const RunOutcome genuine = Verify();
    ASSERT_TRUE(genuine.completed);
    EXPECT_EQ(WorkResult::Success, genuine.status.result);
  }
  EXPECT_TRUE(forger_.Requests().empty());
  EXPECT_TRUE(honest_.Requests().empty());
}

}  // namespace
}  // namespace kiv::pipeline_test
