// Callers on several threads while the scripted works run and complete: no deadlock, and every
// change of state announced exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kiv/transfer/standard_transfer.h"
#include "kiv/transfer/standard_transfer_work_interface.h"
#include "transfer_test_support.h"

namespace kiv::test {
namespace {

using S = TransferState;

int CountOf(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST(TransferConcurrencyTest, CallersRaceWorksAndEachOther) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Engine engine;
    engine.script.initGate.Open();
    engine.script.downloadGate.Open();
    if (round % 3 == 1) engine.script.downloads = {DownloadOutcome::RetryNetwork};
    TransferParams params;
    params.partnerId = engine.script.partnerId;
    params.packageId = engine.script.packageId;
    params.destPath = engine.Dest();
    auto transfer = std::make_shared<StandardTransfer>(params, engine.behavior, &engine.factory);
    transfer->Initialize();

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(round * 31 + t);
        while (!stop) {
          switch (random() % 6) {
            case 0:
              transfer->Pause();
              break;
            case 1:
              transfer->Resume();
              break;
            case 2:
              transfer->Start("?");
              break;
            case 3:
              transfer->Retry();
              break;
            default:
              transfer->GetStatus();
              break;
          }
        }
      });
    }
    // Let the callers race the works for a while, then end the transfer from two threads at
    // once while the others go on.
    WaitFor([&] { return transfer->GetStatus().state == S::Completed; },
            std::chrono::milliseconds(30 + 10 * round));
    std::thread canceler([&] { transfer->Cancel(round % 2 == 0); });
    std::thread suspender([&] { transfer->Suspend(); });
    canceler.join();
    suspender.join();
    stop = true;
    for (auto& thread : threads) thread.join();

    const TransferStatus status = transfer->GetStatus();
    EXPECT_TRUE(IsEnded(status)) << int(status.state);
    // Events fire after the lock is released; those of works may still be on their way.
    engine.transferPool.reset();
    engine.controlPool.reset();
    const auto names = engine.log.recorder.EventNames();
    EXPECT_EQ(CountOf(names, "Initialize"), 1);
    EXPECT_LE(CountOf(names, "InitializeComplete"), 1);
    EXPECT_LE(CountOf(names, "Start"), 1);
    // Every Resume answers an earlier Pause. A pause can also end without a Resume (an
    // initialization that completes while paused moves on to Initialized, and the transfer can
    // then be paused again), so the difference is bounded below only.
    const int paused = CountOf(names, "Pause") - CountOf(names, "Resume");
    EXPECT_GE(paused, 0);
    EXPECT_EQ(CountOf(names, "Complete") + CountOf(names, "Cancel") + CountOf(names, "Suspend"), 1);
    EXPECT_EQ(CountOf(names, "FatalError"), 0);
    EXPECT_LE(CountOf(names, "Retry"), CountOf(names, "RetryableError"));
  }
}

// A transfer destroyed while its download work waits: the work is stopped where it stands, and
// the late reports of the run find a disabled interface, not a destroyed transfer.
TEST(TransferConcurrencyTest, TransferGoesAwayWhileWorksRun) {
  Engine engine;
  engine.script.initGate.Open();
  engine.script.createdFile = "a/b.bin";
  TransferParams params;
  params.partnerId = engine.script.partnerId;
  params.packageId = engine.script.packageId;
  params.destPath = engine.Dest();
  auto transfer = std::make_shared<StandardTransfer>(params, engine.behavior, &engine.factory);
  transfer->Initialize();
  ASSERT_TRUE(WaitFor([&] { return transfer->GetStatus().state == S::Initialized; }));
  transfer->Start("?");
  const auto workInterface =
      std::dynamic_pointer_cast<StandardTransferWorkInterface>(transfer->GetWorkInterface());
  ASSERT_TRUE(workInterface);
  EXPECT_TRUE(workInterface->IsEnabled());
  ASSERT_TRUE(WaitFor([&] { return engine.script.downloadGate.Arrivals() == 1; }));

  transfer.reset();
  EXPECT_FALSE(workInterface->IsEnabled());
  // The download would now run to its end, had the transfer not stopped it.
  engine.script.downloadGate.Open();
  workInterface->RegisterFile("late.bin");
  workInterface->GetWorkCompleteCallback()->OnWorkComplete(nullptr,
                                                           WorkStatus(WorkResult::Success));
  engine.transferPool.reset();
  engine.controlPool.reset();

  EXPECT_EQ(engine.script.downloadAttempts.load(), 0);
  EXPECT_FALSE(fs::exists(fs::path(engine.Dest()) / "a/b.bin"));
  const auto names = engine.log.recorder.EventNames();
  EXPECT_EQ(CountOf(names, "Complete"), 0);
  EXPECT_EQ(CountOf(names, "FatalError"), 0);
}

}  // namespace
}  // namespace kiv::test
