// Twenty transfers at once in one engine, all fed by the same three nodes on 127.0.0.1, while
// other threads pause, resume, cancel and ask for statuses: every transfer ends as asked, the
// node chooser's shared statistics add up, and an engine torn down in the middle stops at once
// and keeps every record, from which a new engine finishes the work.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kiv/engine/engine_container.h"
#include "kiv/engine/transfer_service.h"
#include "kiv/manifest/standard_node_manifest.h"
#include "kiv/optimizer/exponential_normal_node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"
#include "kiv/publish/node_list_publisher.h"
#include "kiv/publish/package_publisher.h"
#include "kiv/settings/transfer_behavior.h"
#include "support/test_node_server.h"
#include "support/test_files.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using kiv::test::ReadFile;
using kiv::test::WriteFile;
using kiv::test::RandomBytes;
using namespace std::chrono_literals;
using S = TransferState;

constexpr int kPackages = 20;
constexpr uint32_t kChunkSize = 65536;
// Every wait is bounded; under the sanitizers the engine runs several times slower.
constexpr auto kLimit = 90s;

std::string PackageId(int i) { return (i < 10 ? "pkg0" : "pkg") + std::to_string(i); }

const char* StateText(S state) {
  static const char* const names[] = {"Unknown",     "Initializing", "InitializingPaused",
                                      "Initialized", "Transferring", "Paused",
                                      "Suspended",   "Completed",    "Canceled"};
  const auto index = static_cast<size_t>(state);
  return index < std::size(names) ? names[index] : "?";
}

// A scratch temporary folder (the engine's records and logs go below it), twenty published
// packages of partner "partner" with three files each (five chunks, data/a.bin one of them),
// one server for the manifests and the geolocation, and three nodes serving the same package
// files.
class ManyTransfersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() /
               ("kiv-many-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "tmp");
    oldTmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);

    for (int i = 0; i < kPackages; ++i) {
      const fs::path source = scratch_ / "src" / PackageId(i);
      files_[i] = {{"run.sh", "#!/bin/sh\necho " + PackageId(i) + "\n"},
                   {"data/a.bin", RandomBytes(40000 + 997 * i, 2 * i + 1)},
                   {"data/b.bin", RandomBytes(150000, 2 * i + 2)}};
      for (const auto& [path, bytes] : files_[i]) WriteFile(source / path, bytes);
      publish::PackagePublishOptions options;
      options.sourceFolder = source;
      options.root = scratch_ / "root";
      options.partnerId = "partner";
      options.packageId = PackageId(i);
      options.versionId = "1.0";
      options.run = "run.sh";
      options.chunkSize = kChunkSize;
      publish::PackagePublisher().Publish(options);
    }

    manifests_ = std::make_unique<test::TestNodeServer>(scratch_ / "root");
    manifests_->Start();
    manifests_->AddFile("/geo.json", R"({"ip":"127.0.0.1","country_code":"SE"})");
    std::vector<publish::NodeEntry> entries;
    for (size_t n = 0; n < nodes_.size(); ++n) {
      nodes_[n] = std::make_unique<test::TestNodeServer>(scratch_ / "root");
      nodes_[n]->Start();
      publish::NodeEntry entry;
      entry.nodeId = "n" + std::to_string(n + 1);
      entry.host = nodes_[n]->Host();
      entries.push_back(entry);
    }
    publish::NodeListPublisher().Publish(scratch_ / "root", "partner", entries);
  }

  void TearDown() override {
    service_.reset();
    for (auto& node : nodes_) node->Stop();
    manifests_->Stop();
    if (oldTmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
    fs::remove_all(scratch_);
  }

  EngineSettings Settings() const {
    EngineSettings settings(2);
    // A chunk request holds a pool thread while it waits for its node. With the default pool
    // (processors + 2) the throttled chunks would hold every thread and the other transfers
    // would wait for them instead of running beside them.
    settings.transferThreads = 32;
    // Every transfer's chunks are asked for at once, however many wait on one node.
    settings.requestsPerNode = 64;
    settings.requestsInFlight = 64;
    // A held-back chunk request is stopped by the engine, never by a low-speed time-out nor by
    // the stall and lag cuts.
    settings.requestStallSeconds = 0;
    settings.lagFactor = 0;
    settings.fixedLowSpeedTime = 600;
    settings.adaptiveLowSpeedTimeMin = 600;
    settings.adaptiveLowSpeedTimeMax = 600;
    settings.manifestHost = manifests_->Host();
    settings.geolocationUrl = manifests_->Url("/geo.json");
    settings.analyticsTransfersUrl = manifests_->Url("/analytics/transfers");
    settings.analyticsEventsUrl = manifests_->Url("/analytics/events");
    settings.transfersFolder = "engine/transfers";
    settings.logsFolder = "engine/logs";
    return settings;
  }

  void MakeService() {
    service_ = std::make_unique<TransferService>(std::make_unique<EngineContainer>(Settings()));
  }

  // Holds back data/a.bin of package i on every node: its one chunk stalls after its first
  // kilobyte, for longer than any wait of the test, so the transfer is still on its way when a
  // pause, a cancel or the teardown comes, and only stopping the request ends it. Unthrottle
  // serves new requests at full speed again.
  void Throttle(int i) {
    test::Fault slow;
    slow.stallAfterBytes = 1024;
    slow.stall = std::chrono::minutes(10);
    for (auto& node : nodes_) {
      node->SetFault("/packages/partner/" + PackageId(i) + "/1.0/data/a.bin", slow);
    }
  }
  void Unthrottle() {
    for (auto& node : nodes_) node->ClearFaults();
  }

  fs::path Dest(int i) const { return scratch_ / "dest" / PackageId(i); }
  fs::path RecordsFolder() const { return scratch_ / "tmp" / "engine" / "transfers"; }

  // Polls the transfer's status until the predicate holds; the last status either way.
  TransferStatus WaitFor(const std::string& id,
                         const std::function<bool(const TransferStatus&)>& done,
                         std::chrono::milliseconds limit = kLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    TransferStatus status = service_->GetTransferStatus(id);
    while (!done(status) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      status = service_->GetTransferStatus(id);
    }
    return status;
  }

  // Creates the transfer of package i, waits until it is initialized and starts it; an empty
  // identifier (and a failure) when it never got that far.
  std::string CreateAndStart(int i) {
    const std::string id = service_->CreateTransfer("partner", PackageId(i), "1.0").transferId;
    const TransferStatus status =
        WaitFor(id, [](const TransferStatus& s) { return s.state != S::Initializing; });
    if (id.empty() || status.state != S::Initialized) {
      ADD_FAILURE() << PackageId(i) << " not initialized: " << StateText(status.state)
                    << ", error " << static_cast<int>(status.error);
      return {};
    }
    fs::create_directories(Dest(i));
    const TransferStatus started = service_->StartTransfer(id, Dest(i).string());
    EXPECT_EQ(started.state, S::Transferring) << PackageId(i) << " " << StateText(started.state);
    return id;
  }

  // Creates and starts every package from four threads at once.
  std::array<std::string, kPackages> StartAll() {
    std::array<std::string, kPackages> ids;
    std::vector<std::thread> starters;
    for (int t = 0; t < 4; ++t) {
      starters.emplace_back([&, t] {
        for (int i = t; i < kPackages; i += 4) ids[i] = CreateAndStart(i);
      });
    }
    for (auto& thread : starters) thread.join();
    return ids;
  }

  void ExpectFilesOf(int i) {
    for (const auto& [path, bytes] : files_[i]) {
      const std::string got = ReadFile(Dest(i) / path);
      // Not the bytes themselves in the message: they are binary and long.
      EXPECT_TRUE(got == bytes) << PackageId(i) << "/" << path << " differs (" << got.size()
                                << " bytes, " << bytes.size() << " expected)";
    }
  }

  uint64_t ChunksOf(int i) const {
    uint64_t chunks = 0;
    for (const auto& file : files_[i]) chunks += (file.second.size() + kChunkSize - 1) / kChunkSize;
    return chunks;
  }

  // The identifiers of the records in the records folder.
  std::set<std::string> StoredIds() const {
    std::set<std::string> ids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(RecordsFolder(), ec)) {
      if (entry.path().extension() == ".json") ids.insert(entry.path().stem().string());
    }
    return ids;
  }

  fs::path scratch_;
  std::string oldTmp_;
  std::array<std::vector<std::pair<std::string, std::string>>, kPackages> files_;
  std::unique_ptr<test::TestNodeServer> manifests_;
  std::array<std::unique_ptr<test::TestNodeServer>, 3> nodes_;
  std::unique_ptr<TransferService> service_;
};

// Packages 0-3 are paused and resumed by one thread while their slow file downloads, 4-7 are
// paused and resumed at random by another, 16-19 are canceled mid-way (every other one with its
// files), and a third thread reads every status all along. All but the canceled complete.
TEST_F(ManyTransfersTest, TwentyAtOnceEndAsAskedAndTheSharedStatisticsAddUp) {
  const std::vector<int> pausedGroup = {0, 1, 2, 3};
  const std::vector<int> jitterGroup = {4, 5, 6, 7};
  const std::vector<int> canceledGroup = {16, 17, 18, 19};
  for (int i : pausedGroup) Throttle(i);
  for (int i : canceledGroup) Throttle(i);
  MakeService();

  std::atomic<bool> stop{false};
  std::mutex idsMutex;
  std::array<std::string, kPackages> ids;
  auto idOf = [&](int i) {
    std::lock_guard lock(idsMutex);
    return ids[i];
  };
  // Reads every status until the end; a snapshot is never half updated.
  std::thread reader([&] {
    while (!stop) {
      for (int i = 0; i < kPackages; ++i) {
        const std::string id = idOf(i);
        if (id.empty()) continue;
        const TransferStatus s = service_->GetTransferStatus(id);
        if (s.transferId != id || s.packageId != PackageId(i)) {
          ADD_FAILURE() << "status of " << id << " names " << s.transferId << "/" << s.packageId;
          return;
        }
        if (s.verifiedBytes > s.totalBytes && s.totalBytes != 0) {
          ADD_FAILURE() << PackageId(i) << " verified " << s.verifiedBytes << " of "
                        << s.totalBytes;
          return;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  {
    const auto started = StartAll();
    std::lock_guard lock(idsMutex);
    ids = started;
  }
  for (int i = 0; i < kPackages; ++i) ASSERT_FALSE(idOf(i).empty()) << PackageId(i);

  auto downloading = [](const TransferStatus& s) {
    return (s.state == S::Transferring && s.downloadedBytes > 0) || IsEnded(s);
  };
  // Three pauses and resumes each, all while a.bin is still on its way; they end paused.
  std::thread pauser([&] {
    for (int i : pausedGroup) {
      const std::string id = idOf(i);
      ASSERT_EQ(WaitFor(id, downloading).state, S::Transferring) << PackageId(i);
      for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(service_->PauseTransfer(id).state, S::Paused) << PackageId(i);
        if (round < 2) {
          EXPECT_EQ(service_->ResumeTransfer(id).state, S::Transferring);
        }
      }
    }
  });
  // Random pauses and resumes of fast transfers, whatever state they are in.
  std::thread jitter([&] {
    std::mt19937 random(7);
    while (!stop) {
      const std::string id = idOf(jitterGroup[random() % jitterGroup.size()]);
      if (random() % 2) {
        service_->PauseTransfer(id);
      } else {
        service_->ResumeTransfer(id);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
  });
  std::thread canceler([&] {
    for (int i : canceledGroup) {
      const std::string id = idOf(i);
      ASSERT_EQ(WaitFor(id, downloading).state, S::Transferring) << PackageId(i);
      EXPECT_EQ(service_->CancelTransfer(id, i % 2 == 0).state, S::Canceled) << PackageId(i);
    }
  });
  pauser.join();
  canceler.join();
  for (int i : pausedGroup) {
    EXPECT_EQ(service_->GetTransferStatus(idOf(i)).state, S::Paused) << PackageId(i);
  }
  // Now let the paused ones finish at full speed, from two threads at once.
  Unthrottle();
  std::thread resumer([&] {
    for (int i : pausedGroup) service_->ResumeTransfer(idOf(i));
  });
  for (int i : pausedGroup) service_->ResumeTransfer(idOf(i));
  resumer.join();
  // Let the jitter go on a little while transfers run, then end it; resumes afterwards free
  // any transfer it left paused.
  std::this_thread::sleep_for(100ms);
  stop = true;
  jitter.join();
  reader.join();
  for (int i : jitterGroup) service_->ResumeTransfer(idOf(i));

  std::array<TransferStatus, kPackages> last;
  for (int i = 0; i < kPackages; ++i) last[i] = WaitFor(idOf(i), IsEnded);
  const std::set<std::string> stored = StoredIds();
  for (int i = 0; i < kPackages; ++i) {
    SCOPED_TRACE(PackageId(i));
    const bool canceled =
        std::find(canceledGroup.begin(), canceledGroup.end(), i) != canceledGroup.end();
    EXPECT_EQ(last[i].error, TransferError::None) << last[i].errorReason;
    if (canceled) {
      EXPECT_EQ(last[i].state, S::Canceled) << StateText(last[i].state);
      // A canceled transfer takes its record back.
      EXPECT_EQ(stored.count(idOf(i)), 0u);
      if (i % 2 == 0) {
        // Canceled with its files: none is left once the control pool has deleted them.
        const auto gone = [&] {
          for (const auto& file : files_[i]) {
            if (fs::exists(Dest(i) / file.first)) return false;
          }
          return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (!gone() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(gone());
      }
    } else {
      EXPECT_EQ(last[i].state, S::Completed) << StateText(last[i].state);
      EXPECT_EQ(last[i].verifiedBytes, last[i].totalBytes);
      EXPECT_EQ(stored.count(idOf(i)), 1u);
      ExpectFilesOf(i);
    }
  }

  // The chooser's statistics, shared by all transfers, per node host.
  TransferOptimizer* optimizer = service_->GetBehavior().optimizer;
  ASSERT_NE(optimizer, nullptr);
  uint64_t reported = 0, successes = 0, reportedBytes = 0, served = 0;
  for (const auto& node : nodes_) {
    SCOPED_TRACE(node->Host());
    const StandardNodeManifest manifest("n", node->Host(), "/packages/", 1, nullptr);
    const auto statistics =
        std::dynamic_pointer_cast<ExponentialNormalNodeStatistics>(optimizer->GetStatistics(manifest));
    ASSERT_NE(statistics, nullptr);
    boost::property_tree::ptree saved;
    statistics->Save(saved);
    const auto requests = saved.get<uint64_t>("Requests");
    const auto errors = saved.get<uint64_t>("Errors");
    const auto [mean, variance] = statistics->GetDistribution();
    // Every report is one sample of the speed model and one request of the counters.
    EXPECT_EQ(statistics->GetCount(), requests);
    EXPECT_LE(errors, requests);
    EXPECT_TRUE(std::isfinite(mean) && mean >= 0) << mean;
    EXPECT_TRUE(std::isfinite(variance) && variance >= 0) << variance;
    // All three nodes took part.
    EXPECT_GT(requests, 0u);
    reported += requests;
    successes += requests - errors;
    reportedBytes += saved.get<uint64_t>("Bytes");
    served += node->RequestCount();
  }
  // No request is reported twice: at most one report per request a node saw (requests that a
  // pause or a cancel cut short are not reported at all). No report is lost: every chunk of
  // every completed package came from a request that succeeded.
  EXPECT_LE(reported, served);
  uint64_t chunks = 0, bytes = 0;
  for (int i = 0; i < kPackages; ++i) {
    if (last[i].state != S::Completed) continue;
    chunks += ChunksOf(i);
    bytes += last[i].totalBytes;
  }
  EXPECT_GE(successes, chunks);
  EXPECT_GE(reportedBytes, bytes);
  const EngineSettings settings = Settings();
  EXPECT_GE(optimizer->GetAdaptiveConnectTimeout(), settings.adaptiveConnectTimeoutMin);
  EXPECT_LE(optimizer->GetAdaptiveConnectTimeout(), settings.adaptiveConnectTimeoutMax);
  EXPECT_GE(optimizer->GetAdaptiveLowSpeedTime(), settings.adaptiveLowSpeedTimeMin);
  EXPECT_LE(optimizer->GetAdaptiveLowSpeedTime(), settings.adaptiveLowSpeedTimeMax);
}

// The engine goes away while twenty transfers download (three of them paused): the teardown stops
// the requests under way instead of waiting for them, no chunk is asked for again, every record stays, and a new engine over the
// same records folder lists all twenty as suspended and completes each of them.
TEST_F(ManyTransfersTest, DestroyingTheServiceMidWayKeepsEveryRecord) {
  for (int i = 0; i < kPackages; ++i) Throttle(i);
  MakeService();
  const auto ids = StartAll();
  for (int i = 0; i < kPackages; ++i) {
    ASSERT_FALSE(ids[i].empty()) << PackageId(i);
    const TransferStatus running = WaitFor(ids[i], [](const TransferStatus& s) {
      return (s.state == S::Transferring && s.downloadedBytes > 0) || IsEnded(s);
    });
    ASSERT_EQ(running.state, S::Transferring) << PackageId(i);
  }
  // Every chunk has been asked for once; all that is left are the held-back ones.
  size_t chunks = 0;
  for (int i = 0; i < kPackages; ++i) chunks += ChunksOf(i);
  const auto requests = [&] {
    size_t sum = 0;
    for (auto& node : nodes_) sum += node->RequestCount();
    return sum;
  };
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (requests() < chunks && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(requests(), chunks);
  for (int i : {3, 9, 15}) EXPECT_EQ(service_->PauseTransfer(ids[i]).state, S::Paused);

  // Torn down from another thread, with a bound far below the stalls: the teardown has to stop
  // the requests, not wait for them. A hang ends the test here rather than at CTest's time-out.
  std::promise<void> destroyed;
  std::thread teardown([&] {
    service_.reset();
    destroyed.set_value();
  });
  if (destroyed.get_future().wait_for(kLimit) != std::future_status::ready) {
    std::cerr << "the engine's teardown hangs\n";
    std::abort();
  }
  teardown.join();
  // The stopped chunks were not asked for again, neither during the teardown nor after it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(requests(), chunks);

  const std::set<std::string> stored = StoredIds();
  EXPECT_EQ(stored.size(), static_cast<size_t>(kPackages));
  for (int i = 0; i < kPackages; ++i) EXPECT_EQ(stored.count(ids[i]), 1u) << PackageId(i);

  // A new engine over the same folder, the nodes at full speed again.
  Unthrottle();
  MakeService();
  for (int i = 0; i < kPackages; ++i) {
    SCOPED_TRACE(PackageId(i));
    const TransferStatus rebuilt = service_->GetTransferStatus(ids[i]);
    EXPECT_EQ(rebuilt.transferId, ids[i]);
    EXPECT_EQ(rebuilt.state, S::Suspended) << StateText(rebuilt.state);
    EXPECT_EQ(rebuilt.packageId, PackageId(i));
    EXPECT_EQ(rebuilt.versionId, "1.0");
    EXPECT_EQ(rebuilt.destPath, Dest(i).string());
    service_->RestoreTransfer(ids[i]);
  }
  for (int i = 0; i < kPackages; ++i) {
    SCOPED_TRACE(PackageId(i));
    const TransferStatus initialized =
        WaitFor(ids[i], [](const TransferStatus& s) { return s.state != S::Initializing; });
    ASSERT_EQ(initialized.state, S::Initialized) << StateText(initialized.state);
    service_->StartTransfer(ids[i]);
  }
  for (int i = 0; i < kPackages; ++i) {
    SCOPED_TRACE(PackageId(i));
    const TransferStatus done = WaitFor(ids[i], IsEnded);
    EXPECT_EQ(done.state, S::Completed) << StateText(done.state) << " " << done.errorReason;
    ExpectFilesOf(i);
  }
}

}  // namespace
}  // namespace kiv
