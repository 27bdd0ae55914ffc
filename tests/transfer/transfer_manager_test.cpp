// Transfer managers and stored transfers: identifiers, the live map, records and their sidecars
// written on start and removed on cancel, rebuilding from records, shutdown.
#include <gtest/gtest.h>

#include <iterator>

#include "kiv/transfer/standard_transfer_factory.h"
#include "kiv/transfer/stored_transfer.h"
#include "kiv/transfer/stored_transfer_factory.h"
#include "kiv/transfer/temp_file_transfer_manager.h"
#include "kiv/transfer/transfer.h"
#include "kiv/transfer/transfer_sidecar.h"
#include "transfer_test_support.h"

namespace kiv::test {
namespace {

// Counts what it makes, delegating to a real factory.
class CountingFactory : public TransferFactory {
 public:
  explicit CountingFactory(TransferFactory* inner) : inner_(inner) {}
  std::shared_ptr<Transfer> Create(const TransferParams& params,
                                   const TransferBehavior& behavior) override {
    ++made;
    lastParams = params;
    return inner_->Create(params, behavior);
  }
  std::atomic<int> made{0};
  TransferParams lastParams;

 private:
  TransferFactory* inner_;
};

// Runs an action on the thread that posts the named event, after recording it.
class HookedLogManager : public RecordingLogManager {
 public:
  void PostEvent(std::shared_ptr<TrackEventWork> work) override {
    const std::string name = work->GetParams().get<std::string>("event", "");
    RecordingLogManager::PostEvent(std::move(work));
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      if (name == onEvent_) action = action_;
    }
    if (action) action();
  }
  void Hook(std::string event, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    onEvent_ = std::move(event);
    action_ = std::move(action);
  }

 private:
  std::mutex mutex_;
  std::string onEvent_;
  std::function<void()> action_;
};

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest()
      : store_("KLV/transfers", &engine_.filesystem),
        stored_(&store_, &engine_.factory),
        counting_(&stored_),
        manager_(&store_) {
    engine_.behavior.transferFactory = &counting_;
    // As in the engine, records, journals and sidecars share one folder.
    engine_.behavior.settings.transfersFolder = "KLV/transfers";
    TransferParams params;
    params.partnerId = engine_.script.partnerId;
    params.packageId = engine_.script.packageId;
    params_ = params;
  }

  fs::path RecordPath(const std::string& id) const {
    return engine_.scratch.Path() / "tmp/KLV/transfers" / (id + ".json");
  }

  fs::path SidecarPath(const std::string& id) const {
    return RecordPath(id).replace_extension(".sidecar");
  }

  // Creates, initializes and starts a transfer into the test destination.
  std::shared_ptr<Transfer> Started() {
    engine_.script.initGate.Open();
    auto transfer = manager_.Create(params_, engine_.behavior);
    EXPECT_TRUE(transfer);
    transfer->Initialize();
    EXPECT_TRUE(WaitFor([&] { return transfer->GetStatus().state == TransferState::Initialized; }));
    EXPECT_EQ(transfer->Start(engine_.Dest()).state, TransferState::Transferring);
    return transfer;
  }

  // Outlives the transfers, which keep a pointer to it once created with it.
  HookedLogManager hookedLog_;
  Engine engine_;
  JsonTempFileManifestStore<TransferManifest> store_;
  StoredTransferFactory stored_;
  CountingFactory counting_;
  TempFileTransferManager manager_;
  TransferParams params_;
};

TEST_F(ManagerTest, CreateDrawsIdentifiersAndFindsTransfers) {
  params_.transferId = "given";
  auto a = manager_.Create(params_, engine_.behavior);
  auto b = manager_.Create(params_, engine_.behavior);
  ASSERT_TRUE(a && b);
  const std::string idA = a->GetStatus().transferId;
  EXPECT_NE(idA, "given");
  EXPECT_EQ(idA.size(), 32u);
  EXPECT_NE(idA, b->GetStatus().transferId);
  EXPECT_FALSE(a->GetStatus().transferId.empty());
  EXPECT_EQ(manager_.Get(idA, engine_.behavior), a);
  // Created transfers are not restored ones: suspending a fresh one cancels it.
  EXPECT_EQ(a->Suspend().state, TransferState::Canceled);
  // An identifier that was never made and has no record yields nothing and makes nothing.
  const int made = counting_.made;
  EXPECT_EQ(manager_.Get("0123456789abcdef0123456789abcdef", engine_.behavior), nullptr);
  EXPECT_EQ(counting_.made, made);
}

TEST_F(ManagerTest, CollidingIdentifierIsDrawnAgain) {
  class Colliding : public OfflineTransferManager {
   protected:
    std::string MakeTransferId() override { return ids_[next_++ % ids_.size()]; }

   private:
    std::vector<std::string> ids_ = {"same", "same", "same", "other"};
    size_t next_ = 0;
  } manager;
  auto first = manager.Create(params_, engine_.behavior);
  auto second = manager.Create(params_, engine_.behavior);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->GetStatus().transferId, "same");
  EXPECT_EQ(second->GetStatus().transferId, "other");
  EXPECT_EQ(manager.Get("same", engine_.behavior), first);
}

TEST_F(ManagerTest, StartWritesTheRecordAndRebuiltTransfersStartSuspended) {
  auto transfer = Started();
  const TransferStatus status = transfer->GetStatus();
  ASSERT_TRUE(fs::exists(RecordPath(status.transferId)));

  // The next engine run: a new manager over the same records.
  TempFileTransferManager next(&store_);
  auto rebuilt = next.Get(status.transferId, engine_.behavior);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(counting_.lastParams.restored);
  const TransferStatus again = rebuilt->GetStatus();
  EXPECT_EQ(again.state, TransferState::Suspended);
  EXPECT_EQ(again.destPath, engine_.Dest());
  EXPECT_EQ(again.versionId, "3.2.0");  // the version being downloaded, not "?"
  EXPECT_EQ(next.Get(status.transferId, engine_.behavior), rebuilt);

  // Restoring and starting again does not rewrite the record, and the record already there
  // is no failure to write one.
  const auto before = fs::last_write_time(RecordPath(status.transferId));
  rebuilt->Restore();
  ASSERT_TRUE(WaitFor([&] { return rebuilt->GetStatus().state == TransferState::Initialized; }));
  const TransferStatus restarted = rebuilt->Start("?");
  EXPECT_EQ(restarted.state, TransferState::Transferring);
  EXPECT_EQ(restarted.error, TransferError::None) << restarted.errorReason;
  EXPECT_EQ(rebuilt->GetStatus().error, TransferError::None);
  EXPECT_EQ(fs::last_write_time(RecordPath(status.transferId)), before);
}

TEST_F(ManagerTest, CancelRemovesTheRecordUnlessItLeavesTheTransferSuspended) {
  auto suspended = Started();
  const std::string idSuspended = suspended->GetStatus().transferId;
  suspended->Suspend();
  EXPECT_EQ(suspended->Cancel(true).state, TransferState::Suspended);
  EXPECT_TRUE(fs::exists(RecordPath(idSuspended)));

  auto canceled = Started();
  const std::string id = canceled->GetStatus().transferId;
  EXPECT_EQ(canceled->Cancel(false).state, TransferState::Canceled);
  EXPECT_FALSE(fs::exists(RecordPath(id)));
}

// A cancel that lands while the start is announced (before the record is written) still leaves
// no record behind, whether the transfer was still downloading or had completed by then; a later
// engine finds nothing to restore.
TEST_F(ManagerTest, ACancelDuringTheStartEventLeavesNoRecord) {
  struct Case {
    const char* name;
    bool completeFirst;  // the download finishes before the cancel
    TransferState state;
  };
  const Case kCases[] = {
      {"downloading", false, TransferState::Canceled},
      {"completed", true, TransferState::Completed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HookedLogManager& log = hookedLog_;
    engine_.behavior.logManager = &log;
    engine_.script.initGate.Open();
    if (c.completeFirst) {
      engine_.script.downloadGate.Open();
    } else {
      engine_.script.downloadGate.Close();
    }
    auto transfer = manager_.Create(params_, engine_.behavior);
    ASSERT_TRUE(transfer);
    const std::string id = transfer->GetStatus().transferId;
    transfer->Initialize();
    ASSERT_TRUE(WaitFor([&] { return transfer->GetStatus().state == TransferState::Initialized; }));
    log.Hook("Start", [&] {
      if (c.completeFirst) {
        EXPECT_TRUE(
            WaitFor([&] { return transfer->GetStatus().state == TransferState::Completed; }));
      }
      transfer->Cancel(false);
    });

    transfer->Start(engine_.Dest());

    EXPECT_EQ(transfer->GetStatus().state, c.state);
    EXPECT_FALSE(fs::exists(RecordPath(id)));
    TempFileTransferManager next(&store_);
    EXPECT_EQ(next.Get(id, engine_.behavior), nullptr);
    log.Hook("", nullptr);
  }
}

// The sidecar keeps the options the transfer was started with, as the record's own parameters
// do not: a later engine that restores and starts it again, whatever its own settings, leaves
// the sidecar as it is. A cancel takes it with the record.
TEST_F(ManagerTest, StartKeepsTheStartOptionsBesideTheRecord) {
  EngineSettings& settings = engine_.behavior.settings;
  settings.trustedKeys = {"kiv-ed25519 first\n", "kiv-ed25519 second\n"};
  settings.manifestHost = "https://127.0.0.1:1";
  settings.caFile = "/etc/ca.pem";
  settings.geolocationUrl = "http://127.0.0.1:2/geo";
  settings.analyticsTransfersUrl = "http://127.0.0.1:3/t";
  settings.analyticsEventsUrl = "";
  settings.syncFiles = true;
  auto transfer = Started();
  const std::string id = transfer->GetStatus().transferId;
  ASSERT_TRUE(fs::exists(RecordPath(id)));
  const auto sidecar = TransferSidecar::Read(SidecarPath(id), id);
  ASSERT_TRUE(sidecar && sidecar->options);
  // Created for any version: the record names the one being downloaded, the sidecar what was
  // asked for.
  EXPECT_EQ(*sidecar->options, TransferStartOptions::FromSettings(settings, "?"));
  EXPECT_EQ(sidecar->options->trustedKeys.size(), 2u);
  EXPECT_FALSE(sidecar->progress);
  transfer->Suspend();

  std::ifstream in(SidecarPath(id), std::ios::binary);
  const std::string before{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TransferBehavior other = engine_.behavior;
  other.settings.trustedKeys.clear();
  other.settings.manifestHost = "elsewhere";
  TempFileTransferManager next(&store_);
  auto rebuilt = next.Get(id, other);
  ASSERT_TRUE(rebuilt);
  rebuilt->Restore();
  ASSERT_TRUE(WaitFor([&] { return rebuilt->GetStatus().state == TransferState::Initialized; }));
  EXPECT_EQ(rebuilt->Start("?").state, TransferState::Transferring);
  std::ifstream again(SidecarPath(id), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()),
            before);

  EXPECT_EQ(rebuilt->Cancel(false).state, TransferState::Canceled);
  EXPECT_FALSE(fs::exists(SidecarPath(id)));
  EXPECT_FALSE(fs::exists(RecordPath(id)));
  // Nothing of the transfer keeps the records folder from being pruned.
  EXPECT_FALSE(fs::exists(RecordPath(id).parent_path()));
}

// When the record cannot be written the transfer ends with the storage error, and leaves no
// sidecar behind, whether the sidecar could not be written either or the record alone failed.
TEST_F(ManagerTest, ARecordThatCannotBeWrittenEndsTheTransferWithTheStorageError) {
  struct Case {
    const char* name;
    std::function<void(const std::string& id)> spoil;
  };
  const Case kCases[] = {
      {"the records folder's place is taken by a file",
       [&](const std::string& id) {
         fs::create_directories(RecordPath(id).parent_path().parent_path());
         std::ofstream(RecordPath(id).parent_path()) << "not a folder";
       }},
      {"the record's own name is taken by a folder",
       [&](const std::string& id) { fs::create_directories(RecordPath(id) / "in the way"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    engine_.script.initGate.Open();
    auto transfer = manager_.Create(params_, engine_.behavior);
    ASSERT_TRUE(transfer);
    const std::string id = transfer->GetStatus().transferId;
    c.spoil(id);
    transfer->Initialize();
    ASSERT_TRUE(WaitFor([&] { return transfer->GetStatus().state == TransferState::Initialized; }));
    transfer->Start(engine_.Dest());
    ASSERT_TRUE(WaitFor([&] { return IsEnded(transfer->GetStatus()); }));
    const TransferStatus status = transfer->GetStatus();
    EXPECT_NE(status.state, TransferState::Completed);
    EXPECT_EQ(status.error, TransferError::WriteError);
    EXPECT_FALSE(status.retryable);
    EXPECT_NE(status.errorReason.find("record cannot be written"), std::string::npos)
        << status.errorReason;
    EXPECT_FALSE(fs::exists(SidecarPath(id)));
    fs::remove_all(RecordPath(id).parent_path());
  }
}

TEST_F(ManagerTest, RecordsThatDoNotNameTheirTransferAreIgnoredWithALogLine) {
  const std::string id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  fs::create_directories(RecordPath(id).parent_path());
  std::ofstream(RecordPath(id))
      << R"({"transferId":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","partnerId":"p","packageId":"k","versionId":"v","destPath":"d"})";
  const std::string broken = "cccccccccccccccccccccccccccccccc";
  std::ofstream(RecordPath(broken)) << R"({"transferId":"cccc)";
  auto good = Started();
  const std::string goodId = good->GetStatus().transferId;
  engine_.log.recorder.Clear();

  TempFileTransferManager next(&store_);
  EXPECT_EQ(next.Get(id, engine_.behavior), nullptr);
  EXPECT_EQ(next.Get(broken, engine_.behavior), nullptr);
  EXPECT_EQ(engine_.log.recorder.EventNames(),
            (std::vector<std::string>{"UnreadableTransferRecord", "UnreadableTransferRecord"}));
  // Other records stay usable.
  EXPECT_TRUE(next.Get(goodId, engine_.behavior));
}

TEST_F(ManagerTest, ShutdownSuspendsLiveTransfersAndStopsCreating) {
  auto transfer = Started();
  const std::string id = transfer->GetStatus().transferId;
  manager_.Shutdown();
  EXPECT_EQ(transfer->GetStatus().state, TransferState::Suspended);
  EXPECT_EQ(manager_.Create(params_, engine_.behavior), nullptr);
  // The live one is not handed out any more, but its record still rebuilds it.
  auto rebuilt = manager_.Get(id, engine_.behavior);
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(rebuilt, transfer);
  EXPECT_EQ(rebuilt->GetStatus().state, TransferState::Suspended);
}

TEST_F(ManagerTest, ConcurrentGetsRebuildOnce) {
  auto transfer = Started();
  const std::string id = transfer->GetStatus().transferId;
  for (int round = 0; round < 20; ++round) {
    TempFileTransferManager next(&store_);
    const int made = counting_.made;
    std::shared_ptr<Transfer> results[4];
    std::vector<std::thread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] { result = next.Get(id, engine_.behavior); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counting_.made, made + 1);
    for (const auto& result : results) EXPECT_EQ(result, results[0]);
  }
}

TEST_F(ManagerTest, StandardTransfersKeepNoRecord) {
  StandardTransferFactory standard(&engine_.factory);
  engine_.behavior.transferFactory = &standard;
  auto transfer = Started();
  EXPECT_FALSE(fs::exists(RecordPath(transfer->GetStatus().transferId)));
}

}  // namespace
}  // namespace kiv::test
