// The transfer monitor: which callback each status brings, in key order, on the monitor's own
// thread, when watching stops, and that destruction stops the thread promptly.
#include "kiv/transfer/transfer_monitor.h"

#include <gtest/gtest.h>

#include <map>

#include "kiv/transfer/transfer_contract.h"
#include "kiv/transfer/transfer_monitor_callback.h"
#include "transfer_test_support.h"

namespace kiv::test {
namespace {

// Sets only the four fields the monitor's choice of callback depends on in these tests; every
// other field keeps its default.
TransferStatus Make(const std::string& id, TransferState state,
                    TransferError error = TransferError::None, bool retryable = false) {
  TransferStatus status;
  status.transferId = id;
  status.state = state;
  status.error = error;
  status.retryable = retryable;
  return status;
}

// Answers each identifier from its own list of statuses; the last one repeats.
class ScriptedService : public TransferContract {
 public:
  // Replaces the script for an identifier and rewinds its position to zero, so the next poll
  // starts again from the first status.
  void Set(const std::string& id, std::vector<TransferStatus> statuses) {
    std::lock_guard lock(mutex_);
    statuses_[id] = {std::move(statuses), 0};
  }
  // operator[] gives an identifier that was never Set an empty script, which answers Unknown on
  // every poll. The index is clamped to the last entry: with three statuses, polls 0, 1 and 2
  // return each in turn and every later poll returns the third, while next keeps counting.
  TransferStatus GetTransferStatus(const std::string& id) override {
    std::lock_guard lock(mutex_);
    auto& [list, next] = statuses_[id];
    if (list.empty()) return Make(id, TransferState::Unknown);
    const TransferStatus status = list[std::min(next, list.size() - 1)];
    ++next;
    return status;
  }
  // The remaining overrides only satisfy the contract, returning default-constructed statuses or
  // false.
  TransferStatus CreateTransfer(const std::string&, const std::string&) override { return {}; }
  TransferStatus CreateTransfer(const std::string&, const std::string&,
                                const std::string&) override {
    return {};
  }
  bool CanTransferTo(const std::string&, const std::string&) override { return false; }
  TransferStatus StartTransfer(const std::string&) override { return {}; }
  TransferStatus StartTransfer(const std::string&, const std::string&) override { return {}; }
  TransferStatus PauseTransfer(const std::string&) override { return {}; }
  TransferStatus ResumeTransfer(const std::string&) override { return {}; }
  TransferStatus RetryTransfer(const std::string&) override { return {}; }
  TransferStatus SuspendTransfer(const std::string&) override { return {}; }
  TransferStatus RestoreTransfer(const std::string&) override { return {}; }
  TransferStatus CancelTransfer(const std::string&, bool) override { return {}; }

 private:
  // Guards statuses_, because polls arrive on the monitor's thread while Set runs on the test
  // thread.
  std::mutex mutex_;
  // Each identifier's script paired with the index of its next poll.
  std::map<std::string, std::pair<std::vector<TransferStatus>, size_t>> statuses_;
};

// Records each callback as "<id>:<kind>" together with the thread it ran on, so the tests can
// check order, kind and thread.
class RecordingCallback : public TransferMonitorCallback {
 public:
  void OnTransferProgress(const TransferStatus& s) override { Add("progress", s); }
  void OnTransferReady(const TransferStatus& s) override { Add("ready", s); }
  void OnTransferError(const TransferStatus& s) override { Add("error", s); }
  void OnTransferEnded(const TransferStatus& s) override { Add("ended", s); }

  // Returns a copy taken under the lock, so the test thread can compare it while the monitor's
  // thread may still append.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // True when every recorded call ran on the given thread; with no calls recorded it is true.
  bool AllOn(std::thread::id id) {
    std::lock_guard lock(mutex_);
    for (const auto& t : threads_) {
      if (t != id) return false;
    }
    return true;
  }
  // Optional hook run after each call is recorded.
  std::function<void(const std::string&)> onCall;

 private:
  void Add(const std::string& what, const TransferStatus& s) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(s.transferId + ":" + what);
      threads_.push_back(std::this_thread::get_id());
    }
    // Runs outside the lock, so a hook that re-enters the monitor, as Watch does in the key-order
    // test, does not run while mutex_ is held.
    if (onCall) onCall(s.transferId + ":" + what);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

TEST(TransferMonitorTest, CallbacksFollowTheStatus) {
  using S = TransferState;
  using E = TransferError;
  struct Case {
    const char* name;
    std::vector<TransferStatus> statuses;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"progress until completed",
       {Make("t", S::Initializing), Make("t", S::Transferring), Make("t", S::Completed)},
       {"t:progress", "t:progress", "t:ended"}},
      {"ready once",
       {Make("t", S::Initializing), Make("t", S::Initialized)},
       {"t:progress", "t:ready"}},
      {"ready with a waiting error",
       {Make("t", S::Initialized, E::NetworkError, true)},
       {"t:ready", "t:error"}},
      {"retryable error", {Make("t", S::Transferring, E::NetworkError, true)}, {"t:error"}},
      {"failed for good", {Make("t", S::Transferring, E::WriteError, false)}, {"t:ended"}},
      {"unknown transfer", {Make("t", S::Unknown)}, {"t:ended"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedService service;
    service.Set("t", c.statuses);
    RecordingCallback callback;
    {
      // The period is in milliseconds, so 5 means a poll about every 5 ms.
      TransferMonitor monitor(&service, 5);
      monitor.Watch("t", &callback);
      monitor.Start();
      // Waits only until enough calls have arrived. The sleep then allows about six more rounds,
      // and the end of the block destroys the monitor before the exact comparison, so no late call
      // can slip in while it runs.
      EXPECT_TRUE(WaitFor([&] { return callback.Calls().size() >= c.calls.size(); }));
      // A few more rounds: nothing follows once the transfer is no longer watched.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // An exact match, so any extra call fails the case. In the first case, for example, the
    // repeated Completed status must not bring a second "t:ended".
    EXPECT_EQ(callback.Calls(), c.calls);
  }
}

TEST(TransferMonitorTest, KeyOrderOwnThreadAndWatchFromACallback) {
  ScriptedService service;
  service.Set("a", {Make("a", TransferState::Initialized), Make("a", TransferState::Transferring),
                    Make("a", TransferState::Completed)});
  service.Set("b", {Make("b", TransferState::Initialized)});
  RecordingCallback callback;
  RecordingCallback ignored;
  // Declared after the service and both callbacks, so it is destroyed first and its thread stops
  // before the objects it points to are destroyed.
  TransferMonitor monitor(&service, 5);
  // Atomic because the hook writes it on the monitor's thread and the test thread reads it.
  std::atomic<std::thread::id> monitorThread{};
  callback.onCall = [&](const std::string& call) {
    monitorThread = std::this_thread::get_id();
    // The dialog watches again after it started a transfer.
    if (call == "a:ready") monitor.Watch("a", &callback);
  };
  monitor.Watch("b", &callback);
  // b is watched before a, yet the expected order starts with "a:ready", so each round goes by
  // identifier order rather than by watch order.
  monitor.Watch("a", &callback);
  monitor.Watch("a", &ignored);  // an identifier already watched keeps its callback
  monitor.Start();
  // A second Start must not add a second poller; duplicate calls would break the exact four-call
  // list below.
  monitor.Start();
  // ASSERT so the comparisons are skipped if four calls never arrive.
  ASSERT_TRUE(WaitFor([&] { return callback.Calls().size() >= 4; }));
  EXPECT_EQ(callback.Calls(),
            (std::vector<std::string>{"a:ready", "b:ready", "a:progress", "a:ended"}));
  EXPECT_TRUE(ignored.Calls().empty());
  // Callbacks run off the test thread. AllOn below checks that they all ran on one thread.
  EXPECT_NE(monitorThread.load(), std::this_thread::get_id());
  EXPECT_TRUE(callback.AllOn(monitorThread.load()));
}

TEST(TransferMonitorTest, DestructionStopsPromptly) {
  ScriptedService service;
  service.Set("t", {Make("t", TransferState::Transferring)});
  RecordingCallback callback;
  // An hour-long period: if the destructor waited out the current period, reset would block far
  // past WaitFor's limit.
  auto monitor = std::make_unique<TransferMonitor>(&service, 3600 * 1000);
  monitor->Watch("t", &callback);
  monitor->Start();
  std::atomic<bool> done{false};
  // Destroying on another thread lets the test wait with a bounded WaitFor instead of hanging in
  // reset.
  std::thread destroyer([&] {
    monitor.reset();
    done = true;
  });
  // An hour-long period must not hold the destructor.
  const bool stopped = WaitFor([&] { return done.load(); });
  EXPECT_TRUE(stopped);
  if (stopped) {
    destroyer.join();
  } else {
    // Detaching when destruction did not finish lets the test report the failure instead of
    // blocking in join.
    destroyer.detach();
  }
  // Nothing is expected, even though Transferring brings progress in the first test, so the first
  // poll comes only after a full period.
  EXPECT_TRUE(callback.Calls().empty());
}

}  // namespace
}  // namespace kiv::test
