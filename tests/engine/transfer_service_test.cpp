// The transfer service over a real engine container: fixed answers for unknown identifiers, a
// package downloaded end to end from a node on 127.0.0.1, and teardown while a transfer runs.
#include "kiv/engine/transfer_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "kiv/engine/engine_container.h"
#include "kiv/engine/stored_transfers.h"
#include "kiv/publish/node_list_publisher.h"
#include "kiv/publish/package_publisher.h"
#include "kiv/settings/constants.h"
#include "kiv/work/work_manager.h"
#include "support/test_node_server.h"
#include "support/test_files.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using kiv::test::RandomBytes;
using kiv::test::ReadFile;
using kiv::test::WriteFile;
using namespace std::chrono_literals;

// A scratch temporary folder (the engine's records and logs go below it), a published package
// "pkg" of partner "partner" with three files, and one node serving manifests and files.
class TransferServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() /
               ("kiv-service-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "tmp");
    oldTmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);

    files_ = {{"setup.sh", "#!/bin/sh\necho hello\n"},
              {"data/a.bin", RandomBytes(300000, 1)},
              {"data/b.bin", RandomBytes(70000, 2)}};
    for (const auto& [path, bytes] : files_) WriteFile(scratch_ / "src" / path, bytes);

    publish::PackagePublishOptions options;
    options.sourceFolder = scratch_ / "src";
    options.root = scratch_ / "root";
    options.partnerId = "partner";
    options.packageId = "pkg";
    options.versionId = "1.0";
    options.run = "setup.sh";
    options.chunkSize = 65536;
    publish::PackagePublisher().Publish(options);

    server_ = std::make_unique<test::TestNodeServer>(scratch_ / "root");
    server_->Start();
    publish::NodeEntry node;
    node.nodeId = "n1";
    node.host = server_->Host();
    publish::NodeListPublisher().Publish(scratch_ / "root", "partner", {node});
    server_->AddFile("/geo.json", R"({"ip":"127.0.0.1","country_code":"SE"})");
  }

  void TearDown() override {
    service_.reset();
    server_->Stop();
    if (oldTmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
    fs::remove_all(scratch_);
  }

  EngineSettings Settings() const {
    EngineSettings settings(2);
    settings.manifestHost = server_->Host();
    settings.geolocationUrl = server_->Url("/geo.json");
    settings.analyticsTransfersUrl = server_->Url("/analytics/transfers");
    settings.analyticsEventsUrl = server_->Url("/analytics/events");
    settings.transfersFolder = "engine/transfers";
    settings.logsFolder = "engine/logs";
    return settings;
  }

  void MakeService() {
    service_ = std::make_unique<TransferService>(std::make_unique<EngineContainer>(Settings()));
  }

  // Polls until the predicate holds for the transfer's status; the last status either way.
  TransferStatus WaitFor(const std::string& id,
                         const std::function<bool(const TransferStatus&)>& done,
                         std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    TransferStatus status = service_->GetTransferStatus(id);
    while (!done(status) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      status = service_->GetTransferStatus(id);
    }
    return status;
  }

  // Creates a transfer of pkg (version "?" unless given), waits until it is initialized and
  // starts it into dest; an empty identifier when it never got that far.
  std::string CreateAndStart(const fs::path& dest, const std::string& version = Unspecified) {
    const std::string id = service_->CreateTransfer("partner", "pkg", version).transferId;
    const TransferStatus status =
        WaitFor(id, [](const TransferStatus& s) { return s.state != TransferState::Initializing; });
    if (id.empty() || status.state != TransferState::Initialized) {
      ADD_FAILURE() << "transfer not initialized, error " << static_cast<int>(status.error);
      return {};
    }
    service_->StartTransfer(id, dest.string());
    return id;
  }

  fs::path RecordPath(const std::string& id) const {
    return scratch_ / "tmp" / "engine" / "transfers" / (id + ".json");
  }

  fs::path scratch_;
  std::string oldTmp_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::unique_ptr<test::TestNodeServer> server_;
  std::unique_ptr<TransferService> service_;
};

TEST_F(TransferServiceTest, UnknownIdentifierGetsTheFixedAnswerFromEveryOperation) {
  MakeService();
  const std::string id = "0123456789abcdef0123456789abcdef";
  using Op = std::function<TransferStatus()>;
  const std::vector<std::pair<const char*, Op>> ops = {
      {"GetTransferStatus", [&] { return service_->GetTransferStatus(id); }},
      {"StartTransfer", [&] { return service_->StartTransfer(id); }},
      {"StartTransfer(dest)", [&] { return service_->StartTransfer(id, "/tmp/x"); }},
      {"PauseTransfer", [&] { return service_->PauseTransfer(id); }},
      {"ResumeTransfer", [&] { return service_->ResumeTransfer(id); }},
      {"RetryTransfer", [&] { return service_->RetryTransfer(id); }},
      {"SuspendTransfer", [&] { return service_->SuspendTransfer(id); }},
      {"RestoreTransfer", [&] { return service_->RestoreTransfer(id); }},
      {"CancelTransfer", [&] { return service_->CancelTransfer(id, true); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    const TransferStatus status = op();
    EXPECT_EQ(status.transferId, id);
    EXPECT_EQ(status.partnerId, Unspecified);
    EXPECT_EQ(status.packageId, Unspecified);
    EXPECT_EQ(status.versionId, Unspecified);
    EXPECT_EQ(status.destPath, "");
    EXPECT_EQ(status.state, TransferState::Unknown);
    EXPECT_EQ(status.error, TransferError::None);
    EXPECT_FALSE(status.retryable);
    EXPECT_EQ(status.totalBytes, 0u);
    EXPECT_EQ(status.secondsRemaining, -1);
  }
  EXPECT_FALSE(service_->CanTransferTo(id, scratch_.string()));
  const SpaceCheck space = service_->CheckSpace(id, scratch_.string());
  EXPECT_FALSE(space.enough);
  EXPECT_EQ(space.neededBytes, 0u);
  EXPECT_EQ(space.availableBytes, 0u);
  // Nothing was created for the unknown identifier.
  EXPECT_FALSE(fs::exists(RecordPath(id)));
}

TEST_F(TransferServiceTest, DownloadsAPackageAndKeepsItsRecord) {
  MakeService();
  const TransferStatus created = service_->CreateTransfer("partner", "pkg");
  ASSERT_EQ(created.transferId.size(), 32u);
  EXPECT_EQ(created.versionId, Unspecified);
  EXPECT_EQ(created.error, TransferError::None);

  const std::string id = created.transferId;
  TransferStatus status =
      WaitFor(id, [](const TransferStatus& s) { return s.state != TransferState::Initializing; });
  ASSERT_EQ(status.state, TransferState::Initialized) << static_cast<int>(status.error);

  // As the applications do: the destination exists before the space check.
  const fs::path dest = scratch_ / "dest";
  fs::create_directories(dest);
  EXPECT_TRUE(service_->CanTransferTo(id, dest.string()));
  // Nothing is in place yet: the package needs its whole size.
  const SpaceCheck space = service_->CheckSpace(id, dest.string());
  EXPECT_TRUE(space.enough);
  EXPECT_EQ(space.neededBytes, status.totalBytes);
  EXPECT_GE(space.availableBytes, space.neededBytes);
  service_->StartTransfer(id, dest.string());
  status = WaitFor(id, [](const TransferStatus& s) { return IsEnded(s); });
  ASSERT_EQ(status.state, TransferState::Completed) << static_cast<int>(status.error);
  EXPECT_EQ(status.destPath, dest.string());
  EXPECT_EQ(status.verifiedBytes, status.totalBytes);
  EXPECT_EQ(status.runPath, "setup.sh");  // the package's run path, relative to dest
  for (const auto& [path, bytes] : files_) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadFile(dest / path), bytes);
  }
  // The record names the transfer and its destination.
  const std::string record = ReadFile(RecordPath(id));
  EXPECT_NE(record.find("\"transferId\":\"" + id + "\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"packageId\":\"pkg\""), std::string::npos) << record;
}

// Tearing the engine down while a transfer downloads stops its work before the pools go and
// keeps its record, so the next engine finds the transfer again, suspended where it was.
TEST_F(TransferServiceTest, DestroyingTheServiceMidTransferKeepsTheRecord) {
  test::Fault slow;
  slow.bytesPerSecond = 20000;
  server_->SetFault("/packages/partner/pkg/1.0/data/a.bin", slow);
  MakeService();
  const fs::path dest = scratch_ / "dest";
  const std::string id = CreateAndStart(dest, "1.0");
  ASSERT_FALSE(id.empty());
  const TransferStatus running =
      WaitFor(id, [](const TransferStatus& s) { return s.downloadedBytes > 0 || IsEnded(s); });
  ASSERT_EQ(running.state, TransferState::Transferring);

  service_.reset();
  ASSERT_TRUE(fs::exists(RecordPath(id)));

  server_->ClearFaults();
  MakeService();
  const TransferStatus rebuilt = service_->GetTransferStatus(id);
  EXPECT_EQ(rebuilt.transferId, id);
  EXPECT_EQ(rebuilt.state, TransferState::Suspended);
  EXPECT_EQ(rebuilt.versionId, "1.0");
  EXPECT_EQ(rebuilt.destPath, dest.string());
}

// A suspended transfer starts a new run that counts from zero; the suspension's answer keeps
// what the interrupted run had verified, of the package's size, and so does the note the
// suspension leaves for listings. Suspending again changes neither.
TEST_F(TransferServiceTest, SuspendingAnswersTheBytesTheRunVerified) {
  test::Fault slow;
  slow.bytesPerSecond = 20000;
  server_->SetFault("/packages/partner/pkg/1.0/data/a.bin", slow);
  MakeService();
  const std::string id = CreateAndStart(scratch_ / "dest", "1.0");
  ASSERT_FALSE(id.empty());
  const TransferStatus running =
      WaitFor(id, [](const TransferStatus& s) { return s.verifiedBytes > 0 || IsEnded(s); });
  ASSERT_EQ(running.state, TransferState::Transferring);
  ASSERT_GT(running.verifiedBytes, 0u);

  const int64_t before = std::time(nullptr);
  const TransferStatus suspended = service_->SuspendTransfer(id);
  EXPECT_EQ(suspended.state, TransferState::Suspended);
  EXPECT_GE(suspended.verifiedBytes, running.verifiedBytes);
  EXPECT_LT(suspended.verifiedBytes, suspended.totalBytes);
  EXPECT_EQ(suspended.totalBytes, running.totalBytes);

  const auto note = [&]() -> std::optional<TransferProgressNote> {
    std::vector<StoredTransferEntry> entries;
    std::string failure;
    EXPECT_TRUE(service_->ListStoredTransfers(entries, failure)) << failure;
    for (const StoredTransferEntry& entry : entries) {
      if (entry.key == id) return entry.lastStatus;
    }
    ADD_FAILURE() << "no record of " << id;
    return std::nullopt;
  };
  const std::optional<TransferProgressNote> noted = note();
  ASSERT_TRUE(noted.has_value());
  EXPECT_EQ(noted->state, TransferState::Suspended);
  EXPECT_EQ(noted->error, TransferError::None);
  EXPECT_EQ(noted->verifiedBytes, suspended.verifiedBytes);
  EXPECT_EQ(noted->totalBytes, suspended.totalBytes);
  EXPECT_GE(noted->notedAt, before);

  EXPECT_EQ(service_->SuspendTransfer(id).state, TransferState::Suspended);
  EXPECT_EQ(note(), noted);
}

// A client that leaves a transfer waiting on a retryable error notes so; the engine's shutdown
// suspends the transfer without writing over that note, and the next engine lists it.
TEST_F(TransferServiceTest, TheNoteOfATransferLeftWaitingOutlivesTheEngine) {
  server_->SetFault("/packages/partner/pkg/1.0/data/a.bin", [] {
    test::Fault fault;
    fault.status = 503;
    return fault;
  }());
  MakeService();
  const std::string id = CreateAndStart(scratch_ / "dest");
  ASSERT_FALSE(id.empty());
  const TransferStatus waiting =
      WaitFor(id, [](const TransferStatus& s) { return s.error != TransferError::None; });
  ASSERT_TRUE(waiting.retryable);
  std::string failure;
  ASSERT_TRUE(service_->NoteStoredStatus(id, waiting, &failure)) << failure;
  service_.reset();

  MakeService();
  std::vector<StoredTransferEntry> entries;
  ASSERT_TRUE(service_->ListStoredTransfers(entries, failure)) << failure;
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].lastStatus.has_value());
  EXPECT_EQ(entries[0].lastStatus->state, waiting.state);
  EXPECT_EQ(entries[0].lastStatus->error, waiting.error);
  EXPECT_TRUE(entries[0].lastStatus->retryable);
  EXPECT_EQ(entries[0].lastStatus->verifiedBytes, waiting.verifiedBytes);
  EXPECT_EQ(entries[0].lastStatus->totalBytes, waiting.totalBytes);
}

// Forgetting a stored transfer with its files removes exactly the files it wrote, from its
// journal and without a network: a file the user put in place of one of them stays, and so do
// the folders that still hold something.
TEST_F(TransferServiceTest, RemovingAStoredTransferDeletesExactlyTheFilesItWrote) {
  MakeService();
  const fs::path dest = scratch_ / "dest";
  const std::string id = CreateAndStart(dest);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(WaitFor(id, [](const TransferStatus& s) { return IsEnded(s); }).state,
            TransferState::Completed);
  const fs::path journal = scratch_ / "tmp" / "engine" / "transfers" / (id + ".files");
  ASSERT_TRUE(fs::exists(journal));
  // A later engine, with no server to reach.
  service_.reset();
  server_->Stop();
  MakeService();
  // The user moved the transfer's b.bin away and saved a file of their own under its name.
  fs::rename(dest / "data/b.bin", scratch_ / "moved.bin");
  WriteFile(dest / "data/b.bin", "the user's");
  WriteFile(dest / "data/notes.txt", "the user's too");

  std::string failure;
  EXPECT_TRUE(service_->RemoveStoredTransfer(id, true, &failure)) << failure;
  EXPECT_FALSE(fs::exists(dest / "setup.sh"));
  EXPECT_FALSE(fs::exists(dest / "data/a.bin"));
  EXPECT_EQ(ReadFile(dest / "data/b.bin"), "the user's");
  EXPECT_EQ(ReadFile(dest / "data/notes.txt"), "the user's too");
  EXPECT_TRUE(fs::exists(scratch_ / "moved.bin"));
  EXPECT_FALSE(fs::exists(RecordPath(id)));
  EXPECT_FALSE(fs::exists(journal));
  // Once gone, it is gone; an identifier that never had a record is not found either. A sidecar
  // left without its record (a run that died between the two) goes all the same.
  EXPECT_FALSE(service_->RemoveStoredTransfer(id, true, &failure));
  EXPECT_FALSE(failure.empty());
  const std::string orphan = "0123456789abcdef0123456789abcdef";
  const fs::path orphanSidecar = RecordPath(orphan).replace_extension(".sidecar");
  WriteFile(orphanSidecar, "{}");
  EXPECT_FALSE(service_->RemoveStoredTransfer(orphan, false, &failure));
  EXPECT_NE(failure.find("no stored transfer"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(orphanSidecar));
}

// Without deleteFiles only the record and the journal go. A transfer that is still live and has
// not ended is refused: it may open files yet.
TEST_F(TransferServiceTest, RemovingAStoredTransferKeepsTheFilesAndWaitsForTheEnd) {
  server_->SetFault("/packages/partner/pkg/1.0/data/a.bin", [] {
    test::Fault fault;
    fault.status = 503;
    return fault;
  }());
  MakeService();
  const fs::path dest = scratch_ / "dest";
  const std::string id = CreateAndStart(dest);
  ASSERT_FALSE(id.empty());
  const TransferStatus waiting =
      WaitFor(id, [](const TransferStatus& s) { return s.error != TransferError::None; });
  ASSERT_TRUE(waiting.retryable);
  std::string failure;
  EXPECT_FALSE(service_->RemoveStoredTransfer(id, false, &failure));
  EXPECT_NE(failure.find("running"), std::string::npos) << failure;
  EXPECT_TRUE(fs::exists(RecordPath(id)));

  server_->ClearFaults();
  TransferStatus status;
  for (int i = 0; i < 20 && !(status.state == TransferState::Completed); ++i) {
    service_->RetryTransfer(id);
    status = WaitFor(
        id, [](const TransferStatus& s) { return IsEnded(s) || s.error != TransferError::None; });
  }
  ASSERT_EQ(status.state, TransferState::Completed);
  // The sidecar goes before the record; while it cannot, the record stays too, so that the
  // transfer is never left to resume without the options it was started with.
  const fs::path sidecar = RecordPath(id).replace_extension(".sidecar");
  ASSERT_TRUE(fs::exists(sidecar));
  fs::rename(sidecar, scratch_ / "sidecar");
  fs::create_directories(sidecar / "in the way");
  EXPECT_FALSE(service_->RemoveStoredTransfer(id, false, &failure));
  EXPECT_NE(failure.find("sidecar"), std::string::npos) << failure;
  EXPECT_TRUE(fs::exists(RecordPath(id)));
  fs::remove_all(sidecar);
  fs::rename(scratch_ / "sidecar", sidecar);
  EXPECT_TRUE(service_->RemoveStoredTransfer(id, false, &failure)) << failure;
  EXPECT_FALSE(fs::exists(RecordPath(id)));
  EXPECT_FALSE(fs::exists(sidecar));
  EXPECT_FALSE(fs::exists(RecordPath(id).replace_extension(".files")));
  for (const auto& [path, bytes] : files_) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadFile(dest / path), bytes);
  }
}

// A task that throws on an engine pool leaves a trace in the run's work log, and the pool serves
// on.
TEST_F(TransferServiceTest, ATaskThatThrowsOnAPoolIsWrittenToTheWorkLog) {
  auto container = std::make_unique<EngineContainer>(Settings());
  WorkManager* pool = container->GetBehavior().transferWorkManager;
  std::promise<void> servedOn;
  pool->Post([] { throw std::runtime_error("escaped from a task"); });
  pool->Post([&] { servedOn.set_value(); });
  ASSERT_EQ(servedOn.get_future().wait_for(20s), std::future_status::ready);
  container.reset();  // drains the work log

  std::string logs;
  for (const auto& entry : fs::directory_iterator(scratch_ / "tmp" / "engine" / "logs")) {
    logs += ReadFile(entry.path());
  }
  EXPECT_NE(logs.find("UncaughtTaskException"), std::string::npos) << logs;
  EXPECT_NE(logs.find("escaped from a task"), std::string::npos) << logs;
}

}  // namespace
}  // namespace kiv
