// Downloads of single files over real HTTP on 127.0.0.1 into real files: whole downloads,
// resumes that fetch only what does not verify, empty files, flushing, and paths that would
// leave the destination.
#include "kiv/manifest/staged_file.h"
#include "kiv/pipeline/transfer_single_file_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kiv/file/exceptions.h"
#include "kiv/pipeline/close_file_work.h"
#include "kiv/pipeline/open_and_allocate_file_work.h"
#include "kiv/pipeline/posix/file_sync.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/transfer/transfer_error_data.h"
#include "pipeline/chunk_pipeline_harness.h"
#include "support/test_node_server.h"
#include "support/test_files.h"

namespace kiv::pipeline_test {
namespace {

namespace fs = std::filesystem;
using kiv::test::ReadFile;
using kiv::test::WriteFile;

constexpr uint32_t kChunk = 64 * 1024;
const std::string kServedPrefix = "/packages/P1/42/7/";

std::string RangeOf(uint32_t chunk, uint64_t size) {
  const uint64_t lower = uint64_t{chunk} * kChunk;
  const uint64_t upper = std::min<uint64_t>(lower + kChunk, size) - 1;
  return "bytes=" + std::to_string(lower) + "-" + std::to_string(upper);
}

// The digest in the name of a file's temporary file.
std::string StagedDigest(const std::string& name, const std::string& content) {
  return StagedDigestOf(*std::make_shared<TestFileManifest>(name, kChunk, content));
}

class TransferSingleFileWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destination_ = fs::temp_directory_path() /
                   ("kiv-chunks-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(destination_);
    fs::create_directories(destination_);
    server_.Start();
    engine_.SetDestination(destination_);
    engine_.SetNodes({server_.Host()});
  }
  void TearDown() override {
    server_.Stop();
    fs::remove_all(destination_);
  }

  // Serves content at the file's path and runs a download of it.
  RunOutcome Download(const std::string& path, const std::string& content) {
    server_.AddFile(kServedPrefix + path, content);
    auto file = std::make_shared<TestFileManifest>(path, kChunk, content);
    auto work = std::make_shared<TransferSingleFileWork>(engine_.wi, file);
    RunOutcome outcome = engine_.Run(work);
    // The package's commit renames the temporary file over the final name once it verified.
    const std::string staged = work->GetFileData()->GetStagedPath();
    if (outcome.completed && outcome.status.result == WorkResult::Success && !staged.empty()) {
      fs::rename(destination_ / staged, destination_ / path);
    }
    return outcome;
  }

  std::vector<std::string> RequestedRanges() const {
    std::vector<std::string> ranges;
    for (const auto& r : server_.Requests()) ranges.push_back(r.range);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }

  fs::path destination_;
  test::TestNodeServer server_;
  Engine engine_;
};

TEST_F(TransferSingleFileWorkTest, DownloadsEveryChunkAndTheFileIsByteIdentical) {
  // Five chunks, the last one shorter.
  const std::string content = Pattern(4 * kChunk + 1234);
  const RunOutcome outcome = Download("data/map.bin", content);

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::Success, outcome.status.result);
  EXPECT_EQ(content, ReadFile(destination_ / "data/map.bin"));
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < 5; ++i) expected.push_back(RangeOf(i, content.size()));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, RequestedRanges());
  for (const auto& r : server_.Requests()) EXPECT_EQ(kServedPrefix + "data/map.bin", r.path);
  EXPECT_EQ(content.size(), engine_.wi->progress->progress.load());
  EXPECT_EQ(content.size(), engine_.wi->progress->verified.load());
  EXPECT_EQ(content.size(), engine_.wi->progress->downloaded.load());
}

TEST_F(TransferSingleFileWorkTest, ResumeFetchesExactlyTheChunksThatDoNotVerify) {
  struct Case {
    const char* map;  // per chunk: V verifies, ? never written (zeros), X corrupt
  };
  const Case cases[] = {{"VV?XX"}, {"VVVVV"}, {"?????"}, {"XVXV?"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    const std::string name = std::string("resume-") + c.map + ".bin";
    const std::string content = Pattern(4 * kChunk + 999, 77);
    std::string onDisk(content.size(), '\0');
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 5; ++i) {
      const uint64_t at = uint64_t{i} * kChunk;
      const uint64_t n = std::min<uint64_t>(kChunk, content.size() - at);
      if (c.map[i] == 'V' || c.map[i] == 'X') onDisk.replace(at, n, content, at, n);
      if (c.map[i] == 'X') onDisk[at + n / 2] ^= 0x5a;
      if (c.map[i] != 'V') expected.push_back(RangeOf(i, content.size()));
    }
    std::sort(expected.begin(), expected.end());
    WriteFile(destination_ / name, onDisk);
    server_.ClearRequests();
    const uint64_t progressBefore = engine_.wi->progress->progress.load();
    const uint64_t verifiedBefore = engine_.wi->progress->verified.load();

    const RunOutcome outcome = Download(name, content);

    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(WorkResult::Success, outcome.status.result);
    EXPECT_EQ(content, ReadFile(destination_ / name));
    EXPECT_EQ(expected, RequestedRanges());
    // Every chunk counts once, fetched or not.
    EXPECT_EQ(content.size(), engine_.wi->progress->progress.load() - progressBefore);
    EXPECT_EQ(content.size(), engine_.wi->progress->verified.load() - verifiedBefore);
  }
}

// A sparse copy left by an earlier run: chunks lying wholly in a hole read as zeros, so the one
// whose bytes are zeros is complete and the others are fetched.
TEST_F(TransferSingleFileWorkTest, ResumeOfASparseCopyFetchesOnlyTheHolesThatAreNotZeros) {
  std::string content = Pattern(4 * kChunk + 10, 31);
  std::fill(content.begin() + 2 * kChunk, content.begin() + 3 * kChunk, '\0');
  const fs::path path = destination_ / "sparse.bin";
  {
    // Chunks 0 and 4 written, chunks 1 to 3 left as holes.
    std::string head = content.substr(0, kChunk);
    WriteFile(path, head);
    fs::resize_file(path, content.size());
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(4 * kChunk);
    out.write(content.data() + 4 * kChunk, 10);
  }
  const RunOutcome outcome = Download("sparse.bin", content);

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::Success, outcome.status.result);
  EXPECT_EQ(content, ReadFile(path));
  std::vector<std::string> expected = {RangeOf(1, content.size()), RangeOf(3, content.size())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, RequestedRanges());
  EXPECT_EQ(content.size(), engine_.wi->progress->verified.load());
}

// A file this run creates holds nothing before its chunks are fetched: every chunk is
// requested, even one whose bytes are all zeros (which an allocated file would seem to hold).
TEST_F(TransferSingleFileWorkTest, ANewFileFetchesEveryChunkEvenZeros) {
  std::string content = Pattern(3 * kChunk, 5);
  std::fill(content.begin() + kChunk, content.begin() + 2 * kChunk, '\0');
  const RunOutcome outcome = Download("zeros.bin", content);

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::Success, outcome.status.result);
  EXPECT_EQ(content, ReadFile(destination_ / "zeros.bin"));
  std::vector<std::string> expected = {RangeOf(0, content.size()), RangeOf(1, content.size()),
                                       RangeOf(2, content.size())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, RequestedRanges());
  EXPECT_EQ(content.size(), engine_.wi->progress->verified.load());
}

// A resume: chunk 0 verifies from the disk while every request stalls half-way; then the file is
// cut inside chunk 0. The chunks still arriving must not grow the file back over the lost bytes
// (pwrite past the end would, with a hole): they fail with a write error, and nothing beyond
// chunk 0, counted before the cut, is counted verified.
TEST_F(TransferSingleFileWorkTest, AFileCutUnderTheTransferFailsItsChunksWithAWriteError) {
  const std::string content = Pattern(4 * kChunk, 9);
  std::string onDisk(content.size(), '\0');
  onDisk.replace(0, kChunk, content, 0, kChunk);
  WriteFile(destination_ / "cut.bin", onDisk);
  server_.AddFile(kServedPrefix + "cut.bin", content);
  test::Fault stall;
  stall.stall = std::chrono::milliseconds(3000);
  stall.stallAfterBytes = kChunk / 2;
  server_.SetFault(kServedPrefix + "cut.bin", stall);
  auto work = std::make_shared<TransferSingleFileWork>(
      engine_.wi, std::make_shared<TestFileManifest>("cut.bin", kChunk, content));
  const auto running = engine_.Start(work);
  // Chunks 1 to 3 have been checked and requested (three requests at once), and the half of
  // each that comes before the stall is in the file, by then: no write of this run races the cut.
  const uint64_t beforeTheStall = kChunk + 3 * (kChunk / 2);
  for (int i = 0; i < 2000 && (engine_.wi->progress->verified.load() < kChunk ||
                               server_.RequestCount() < 3 ||
                               engine_.wi->progress->progress.load() < beforeTheStall);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(kChunk, engine_.wi->progress->verified.load());
  ASSERT_EQ(3u, server_.RequestCount());
  ASSERT_EQ(beforeTheStall, engine_.wi->progress->progress.load());
  // The bytes are written to the temporary file until the package commits.
  const fs::path written = destination_ / work->GetFileData()->GetStagedPath();
  fs::resize_file(written, kChunk / 2);
  const RunOutcome outcome = engine_.Wait(running);

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::FatalError, outcome.status.result);
  auto data = std::dynamic_pointer_cast<TransferStatusData>(outcome.status.data);
  ASSERT_TRUE(data);
  EXPECT_EQ(TransferError::WriteError, data->ToTransferError());
  EXPECT_EQ(kChunk, engine_.wi->progress->verified.load());
  EXPECT_EQ(kChunk / 2, fs::file_size(written));
  // The installed file is only ever read.
  EXPECT_EQ(onDisk, ReadFile(destination_ / "cut.bin"));
}

TEST_F(TransferSingleFileWorkTest, EmptyFileIsCreatedWithoutRequests) {
  const RunOutcome outcome = Download("empty/zero.bin", "");

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::Success, outcome.status.result);
  ASSERT_TRUE(fs::is_regular_file(destination_ / "empty/zero.bin"));
  EXPECT_EQ(0u, fs::file_size(destination_ / "empty/zero.bin"));
  EXPECT_EQ(0u, server_.RequestCount());
}

TEST_F(TransferSingleFileWorkTest, EmptyFileReplacesALongerLeftover) {
  WriteFile(destination_ / "zero.bin", "stale");
  const RunOutcome outcome = Download("zero.bin", "");

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::Success, outcome.status.result);
  EXPECT_EQ(0u, fs::file_size(destination_ / "zero.bin"));
}

// The journal learns of a temporary file (and the folders made for it) before it exists, and
// only when the open work is about to write inside the destination.
TEST_F(TransferSingleFileWorkTest, TheJournalNotesTheTemporaryFileAndItsFoldersBeforeTheyExist) {
  const std::string content = Pattern(kChunk + 1);
  server_.AddFile(kServedPrefix + "new/reg.bin", content);
  {
    auto work = std::make_shared<TransferSingleFileWork>(
        engine_.wi, std::make_shared<TestFileManifest>("never.bin", kChunk, content));
  }
  EXPECT_TRUE(engine_.wi->journal.empty());
  auto work = std::make_shared<TransferSingleFileWork>(
      engine_.wi, std::make_shared<TestFileManifest>("new/reg.bin", kChunk, content));
  ASSERT_TRUE(engine_.Run(work).completed);
  const std::string staged = work->GetFileData()->GetStagedPath();
  ASSERT_EQ(2u, engine_.wi->journal.size());
  EXPECT_EQ(JournalKind::Folder, engine_.wi->journal[0].kind);
  EXPECT_EQ("new", engine_.wi->journal[0].path);
  EXPECT_EQ(JournalKind::Staged, engine_.wi->journal[1].kind);
  EXPECT_EQ("new/reg.bin", engine_.wi->journal[1].path);
  EXPECT_EQ(staged, engine_.wi->journal[1].stagedPath);
  EXPECT_FALSE(engine_.wi->journal[1].existed);
  // The bytes are in the hidden temporary file; nothing stands under the final name yet.
  EXPECT_EQ(0u, staged.rfind("new/.reg.bin.kiv-", 0)) << staged;
  EXPECT_EQ(content, ReadFile(destination_ / staged));
  EXPECT_FALSE(fs::exists(destination_ / "new/reg.bin"));
}

// A journal that cannot take the line (a full records disk) fails the file with a write error
// before anything exists that a cancel could not find.
TEST_F(TransferSingleFileWorkTest, AJournalThatCannotBeWrittenFailsTheFileBeforeItIsCreated) {
  const std::string content = Pattern(kChunk + 1);
  server_.AddFile(kServedPrefix + "deep/full.bin", content);
  engine_.wi->journalFailure = "No space left on device";
  auto work = std::make_shared<TransferSingleFileWork>(
      engine_.wi, std::make_shared<TestFileManifest>("deep/full.bin", kChunk, content));
  const RunOutcome outcome = engine_.Run(work);
  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::FatalError, outcome.status.result);
  auto data = std::dynamic_pointer_cast<TransferStatusData>(outcome.status.data);
  ASSERT_TRUE(data);
  EXPECT_EQ(TransferError::WriteError, data->ToTransferError());
  EXPECT_FALSE(fs::exists(destination_ / "deep"));
  EXPECT_EQ(0u, server_.RequestCount());
}

// An installed file is only read: its verified chunks are copied into the temporary file and
// never fetched, and when every chunk verifies nothing is written at all.
TEST_F(TransferSingleFileWorkTest, AnInstalledFileIsReadNeverWrittenAndOnlyItsChangedChunksFetched) {
  const std::string content = Pattern(4 * kChunk + 10, 3);
  struct Case {
    const char* name;
    std::string installed;
    std::vector<std::string> fetched;
    bool staged;
  };
  std::string oneChanged = content;
  oneChanged[2 * kChunk + 5] ^= 0x5a;
  std::string shorter = content.substr(0, 2 * kChunk);
  const std::vector<Case> cases = {
      {"whole.bin", content, {}, false},
      {"changed.bin", oneChanged, {RangeOf(2, content.size())}, true},
      {"grown.bin",
       shorter,
       {RangeOf(2, content.size()), RangeOf(3, content.size()), RangeOf(4, content.size())},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    WriteFile(destination_ / c.name, c.installed);
    const auto before = fs::last_write_time(destination_ / c.name);
    server_.AddFile(kServedPrefix + c.name, content);
    auto work = std::make_shared<TransferSingleFileWork>(
        engine_.wi, std::make_shared<TestFileManifest>(c.name, kChunk, content));
    const RunOutcome outcome = engine_.Run(work);
    ASSERT_TRUE(outcome.completed);
    ASSERT_EQ(WorkResult::Success, outcome.status.result);
    EXPECT_EQ(c.fetched, RequestedRanges());
    EXPECT_EQ(c.installed, ReadFile(destination_ / c.name));
    EXPECT_EQ(before, fs::last_write_time(destination_ / c.name));
    const std::string staged = work->GetFileData()->GetStagedPath();
    EXPECT_EQ(c.staged, !staged.empty());
    if (!staged.empty()) {
      EXPECT_EQ(content, ReadFile(destination_ / staged));
    }
  }
}

TEST_F(TransferSingleFileWorkTest, PathsThatLeaveTheDestinationAreRefusedBeforeOpening) {
  const fs::path outside = destination_.parent_path() / (destination_.filename().string() + "-out");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, destination_ / "link");
  struct Case {
    const char* path;
  };
  const Case cases[] = {{"../escape.bin"}, {"a/../../escape.bin"}, {"link/escape.bin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const RunOutcome outcome = Download(c.path, Pattern(100));
    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(WorkResult::FatalError, outcome.status.result);
    auto data = std::dynamic_pointer_cast<TransferStatusData>(outcome.status.data);
    ASSERT_TRUE(data);
    EXPECT_EQ(TransferError::FileAccessError, data->ToTransferError());
    EXPECT_FALSE(fs::exists(outside / "escape.bin"));
    EXPECT_FALSE(fs::exists(destination_.parent_path() / "escape.bin"));
  }
  EXPECT_EQ(0u, server_.RequestCount());
  fs::remove_all(outside);
}

TEST_F(TransferSingleFileWorkTest, LeavingPathsAreNotRegisteredForDeletion) {
  const fs::path outside = destination_.parent_path() / (destination_.filename().string() + "-out");
  fs::create_directories(outside);
  std::ofstream(outside / "victim.txt") << "the user's";
  fs::create_directory_symlink(outside, destination_ / "link");
  for (const char* path : {"../victim.txt", "link/victim.txt"}) {
    SCOPED_TRACE(path);
    const RunOutcome outcome = Download(path, Pattern(100));
    EXPECT_EQ(WorkResult::FatalError, outcome.status.result);
  }
  EXPECT_TRUE(engine_.wi->journal.empty());
  fs::remove_all(outside);
}

// Records every flush while it lives.
class RecordingFlushes : public posix::FlushObserver {
 public:
  RecordingFlushes() { posix::SetFlushObserver(this); }
  ~RecordingFlushes() override { posix::SetFlushObserver(nullptr); }
  void OnFlushed(const std::string& path, bool folder) override {
    std::lock_guard lock(mutex_);
    taken_.emplace_back(fs::path(path).lexically_normal(), folder);
  }
  std::vector<std::pair<fs::path, bool>> Taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<fs::path, bool>> taken_;
};

TEST_F(TransferSingleFileWorkTest, WithSyncFilesTheOpenWorkPreparesAFlushAndTheDownloadCompletes) {
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync);
    engine_.wi->behavior.settings.syncFiles = sync;
    auto fileData = std::make_shared<TransferSharedFileData>("sync.bin", 3 * kChunk);
    auto open = std::make_shared<OpenAndAllocateFileWork>(
        engine_.wi, fileData, std::make_shared<TestFileManifest>("sync.bin", kChunk, Pattern(3 * kChunk)));
    ASSERT_EQ(WorkResult::Success, engine_.Run(open).status.result);
    EXPECT_EQ(sync, fileData->GetSync() != nullptr);
    auto close = std::make_shared<CloseFileWork>(engine_.wi, fileData);
    ASSERT_EQ(WorkResult::Success, engine_.Run(close).status.result);
    EXPECT_EQ(nullptr, fileData->GetSync());
    EXPECT_EQ(nullptr, fileData->GetSharedFile());

    const std::string content = Pattern(3 * kChunk + 5, sync ? 1 : 2);
    const std::string name = sync ? "sub/dir/synced.bin" : "sub/dir/unsynced.bin";
    RecordingFlushes flushes;
    const RunOutcome outcome = Download(name, content);
    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(WorkResult::Success, outcome.status.result);
    EXPECT_EQ(content, ReadFile(destination_ / name));
    // The file, then every folder that holds an entry of the ones created for it, the
    // destination's own included (the transfer may have created the destination too).
    const std::vector<std::pair<fs::path, bool>> expected = {
        {destination_ / (name.substr(0, name.rfind('/') + 1) + "." +
                         name.substr(name.rfind('/') + 1) + ".kiv-" + StagedDigest(name, content)),
         false},       {destination_ / "sub/dir", true},
        {destination_ / "sub", true},       {destination_, true},
        {destination_.parent_path(), true},
    };
    EXPECT_EQ(sync ? expected : decltype(expected){}, flushes.Taken());
  }
}

TEST_F(TransferSingleFileWorkTest, AFailedFlushFailsWithWriteErrorAndTheSystemMessage) {
  // procfs files cannot be synchronised: fdatasync answers EINVAL.
  auto fileData = std::make_shared<TransferSharedFileData>("x.bin", 1);
  fileData->SetSync(std::make_shared<posix::FileSync>("/proc/self/status"));
  auto close = std::make_shared<CloseFileWork>(engine_.wi, fileData);

  const RunOutcome outcome = engine_.Run(close);

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::FatalError, outcome.status.result);
  auto data = std::dynamic_pointer_cast<TransferErrorData>(outcome.status.data);
  ASSERT_TRUE(data);
  EXPECT_EQ(TransferError::WriteError, data->ToTransferError());
  EXPECT_NE(std::string::npos, data->GetErrorMessage().find("x.bin"));
  EXPECT_NE(std::string::npos, data->GetErrorMessage().find("Invalid argument"));
}

}  // namespace
}  // namespace kiv::pipeline_test
