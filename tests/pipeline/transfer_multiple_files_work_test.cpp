// The file level: which children a package gives, a whole package downloaded (run files first,
// one at a time) and then verified, and verifications of files that are short, missing or
// corrupt.
#include "kiv/pipeline/transfer_multiple_files_work.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kiv/pipeline/checksum_status_data.h"
#include "kiv/pipeline/lazy_parallel_transfer_multiple_files_work.h"
#include "kiv/pipeline/lazy_parallel_verify_multiple_files_work.h"
#include "kiv/pipeline/sequential_transfer_multiple_files_work.h"
#include "kiv/pipeline/verify_single_file_work.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/work/no_op_work.h"
#include "kiv/work/sequential_work.h"
#include "pipeline/chunk_pipeline_harness.h"
#include "support/test_node_server.h"
#include "support/test_files.h"

namespace kiv::pipeline_test {
namespace {

namespace fs = std::filesystem;
using kiv::test::ReadFile;
using kiv::test::WriteFile;

// Test contents are sized around multiples of this chunk, so files end exactly on, one byte before
// or a few bytes past a chunk boundary.
constexpr uint32_t kChunk = 16 * 1024;
// Each package file is served under this prefix followed by its package path; the request-order
// check below matches requests against that same joined path.
const std::string kServedPrefix = "/packages/P1/42/7/";

// As in a transfer's tree, the lazy work runs after a first step, so that it is queued from a
// pool thread and not from inside the workflow's Start. (Produced under the workflow's lock, a
// new sequential child takes its own fresh lock there, which the thread sanitizer reports as a
// lock-order inversion although no other thread can hold that lock yet.)
std::shared_ptr<Work> AfterAFirstStep(std::shared_ptr<Work> work) {
  auto root = std::make_shared<SequentialWork>(nullptr, 2);
  // The no-op is added before the wrapped work, so it is the step that runs ahead of it.
  root->AddChild(std::make_shared<NoOpWork>());
  root->AddChild(std::move(work));
  return root;
}

std::shared_ptr<const FileManifest> File(const std::string& path, const std::string& content) {
  // Every test file uses the same chunk size, and its manifest is made from the content itself.
  // Verifying unchanged content therefore succeeds, as the "identical" case expects.
  return std::make_shared<TestFileManifest>(path, kChunk, content);
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the folders of parallel runs and of different tests apart.
    // remove_all then clears whatever an earlier, interrupted run left behind.
    destination_ = fs::temp_directory_path() /
                   ("kiv-files-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(destination_);
    fs::create_directories(destination_);
    engine_.SetDestination(destination_);
  }
  void TearDown() override { fs::remove_all(destination_); }

  fs::path destination_;
  Engine engine_;
};

// Each kind of file a package holds (the run file, other files) gives one child, so a package with
// both kinds gets two.
TEST_F(FilesTest, ThePackageDecidesTheChildren) {
  const auto run = File("bin/app.sh", "#!/bin/sh\n");
  const auto other = File("data/a.bin", "a");
  struct Case {
    const char* name;
    FileManifestList files;
    size_t children;
  };
  const Case cases[] = {
      {"run file only", {run}, 1}, {"other files only", {other}, 1}, {"both", {run, other}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The run path is the same in every case; only the file list decides whether the run file is
    // actually present.
    engine_.wi->package = std::make_shared<TestPackage>("bin/app.sh", c.files);
    TransferMultipleFilesWork work(engine_.wi);
    EXPECT_EQ(c.children, work.GetChildCount());
  }
}

TEST_F(FilesTest, EmptyFileGroupsAreRefused) {
  // Passes only if build throws a logic_error whose message matches exactly. Returning normally,
  // or throwing another type, is a failure.
  const auto expectMessage = [](const std::function<void()>& build, const std::string& message) {
    try {
      build();
      ADD_FAILURE() << "no error for " << message;
    } catch (const std::logic_error& e) {
      EXPECT_EQ(message, e.what());
    }
  };
  // With an empty package, each of the four works must refuse in its constructor with its own
  // message.
  engine_.wi->package = std::make_shared<TestPackage>("run", FileManifestList{});
  expectMessage([&] { TransferMultipleFilesWork work(engine_.wi); },
                "TransferMultipleFilesWork constructed with empty file set");
  // This work gets its empty cluster directly; the other three get the empty package through
  // engine_.wi.
  expectMessage([&] { SequentialTransferMultipleFilesWork work(engine_.wi, {}); },
                "SequentialTransferMultipleFilesWork constructed with empty cluster");
  expectMessage([&] { LazyParallelTransferMultipleFilesWork work(engine_.wi); },
                "LazyParallelTransferMultipleFilesWork constructed with empty cluster");
  expectMessage([&] { LazyParallelVerifyMultipleFilesWork work(engine_.wi); },
                "LazyParallelVerifyMultipleFilesWork constructed with empty package");
}

TEST_F(FilesTest, APackageDownloadsRunFilesFirstAndThenVerifies) {
  test::TestNodeServer server;
  server.Start();
  engine_.SetNodes({server.Host()});
  // The sizes cover several chunks plus a remainder, exactly one chunk, one byte short of two
  // chunks, and an empty file. The run file starts with a shebang line.
  const std::map<std::string, std::string> contents = {
      {"bin/app.sh", "#!/bin/sh\n" + Pattern(3 * kChunk, 1)},
      {"data/a.bin", Pattern(5 * kChunk + 7, 2)},
      {"data/b.bin", Pattern(kChunk, 3)},
      {"data/empty.bin", ""},
      {"c.bin", Pattern(2 * kChunk - 1, 4)},
  };
  FileManifestList files;
  uint64_t total = 0;
  for (const auto& [path, content] : contents) {
    files.push_back(File(path, content));
    server.AddFile(kServedPrefix + path, content);
    // The total number of bytes; the verified counter must reach it once every file has been
    // checked.
    total += content.size();
  }
  engine_.wi->package = std::make_shared<TestPackage>("bin/app.sh", files);

  const RunOutcome download = engine_.Run(std::make_shared<TransferMultipleFilesWork>(engine_.wi));

  ASSERT_TRUE(download.completed);
  EXPECT_EQ(WorkResult::Success, download.status.result);
  // Nothing under a final name until the package commits.
  for (const auto& [path, content] : contents) EXPECT_FALSE(fs::exists(destination_ / path));
  // Files only appear under their final names after this commit, which must itself succeed.
  ASSERT_EQ(WorkResult::Success, engine_.Commit().status.result);
  for (const auto& [path, content] : contents) EXPECT_EQ(content, ReadFile(destination_ / path));
  // The run file is complete before any other file is asked for.
  size_t lastRun = 0, firstOther = SIZE_MAX;
  // The server numbers requests in arrival order. lastRun keeps the highest number seen for the
  // run file, and firstOther the lowest seen for any other file.
  for (const auto& r : server.Requests()) {
    if (r.path == kServedPrefix + "bin/app.sh") {
      lastRun = std::max(lastRun, r.number);
    } else {
      firstOther = std::min(firstOther, r.number);
    }
  }
  // Holds only if every run-file request came before every other request. With no other request at
  // all, firstOther stays SIZE_MAX and the check still passes.
  EXPECT_LT(lastRun, firstOther);
  // The download verified each byte once, so the counter equals the total.
  EXPECT_EQ(total, engine_.wi->progress->verified.load());

  // Kept so the verification run below can be shown to make no request to the server.
  const size_t requests = server.RequestCount();
  const RunOutcome verify = engine_.Run(
      AfterAFirstStep(std::make_shared<LazyParallelVerifyMultipleFilesWork>(engine_.wi)));
  ASSERT_TRUE(verify.completed);
  EXPECT_EQ(WorkResult::Success, verify.status.result);
  // Verification counts each byte a second time: with T bytes in the five files, the counter goes
  // from T to 2T.
  EXPECT_EQ(2 * total, engine_.wi->progress->verified.load());
  EXPECT_EQ(requests, server.RequestCount());
}

TEST_F(FilesTest, VerificationOfAFileThatIsNotThePackagesFails) {
  // Three chunks plus ten bytes, so the last chunk is partial and the corrupted byte at 2 * kChunk
  // + 3 falls inside the third chunk.
  const std::string content = Pattern(3 * kChunk + 10, 5);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    WorkResult result;
    std::string message;  // of a TransferErrorData, when one is expected
    bool checksum;
  };
  // Only the corrupt-chunk case must carry ChecksumStatusData, and only the short file gives a
  // fixed message text.
  const Case cases[] = {
      {"identical", [&](const fs::path& p) { WriteFile(p, content); }, WorkResult::Success, "",
       false},
      {"one byte short", [&](const fs::path& p) { WriteFile(p, content.substr(1)); },
       WorkResult::FatalError, "OpenExistingFileWork::ExecuteTask: size mismatch", false},
      {"missing", [](const fs::path&) {}, WorkResult::FatalError, "", false},
      {"a corrupt chunk",
       [&](const fs::path& p) {
         std::string bytes = content;
         // Flipping the lowest bit keeps the size equal, so only the third chunk's checksum can
         // reveal the change.
         bytes[2 * kChunk + 3] ^= 1;
         WriteFile(p, bytes);
       },
       WorkResult::FatalError, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the array gives each case its own file, so a file left by one case
    // cannot affect another. For example, "verify-2.bin" belongs to the missing case and is never
    // created.
    const std::string name = std::string("verify-") + std::to_string(&c - cases) + ".bin";
    c.prepare(destination_ / name);
    // When no file was written, a default time is kept; it is never compared, because the check
    // below runs only when the file exists.
    const auto before = fs::exists(destination_ / name) ? fs::last_write_time(destination_ / name)
                                                        : fs::file_time_type();

    const RunOutcome outcome =
        engine_.Run(std::make_shared<VerifySingleFileWork>(engine_.wi, File(name, content)));

    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(c.result, outcome.status.result);
    // Checking reads; it never writes the file.
    if (fs::exists(destination_ / name)) {
      EXPECT_EQ(before, fs::last_write_time(destination_ / name));
    }
    // Successful cases end here; every failure must carry TransferStatusData.
    if (c.result == WorkResult::Success) continue;
    auto data = std::dynamic_pointer_cast<TransferStatusData>(outcome.status.data);
    ASSERT_TRUE(data);
    // Every failure is reported as ChecksumMismatch, including the missing file and the size
    // mismatch.
    EXPECT_EQ(TransferError::ChecksumMismatch, data->ToTransferError());
    EXPECT_EQ(c.checksum, std::dynamic_pointer_cast<ChecksumStatusData>(data) != nullptr);
    // An empty message means this case does not check the text, not that the text must be empty.
    if (!c.message.empty()) {
      auto error = std::dynamic_pointer_cast<TransferErrorData>(data);
      ASSERT_TRUE(error);
      EXPECT_EQ(c.message, error->GetErrorMessage());
    }
  }
}

}  // namespace
}  // namespace kiv::pipeline_test
