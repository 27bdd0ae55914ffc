// The event pool under both ways of queueing: one task per event, and batches. Every queued event
// runs once before a drain returns, also one queued by a running event; batches keep the order
// in which one thread queued its events.
#include "kiv/analytics/event_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv/analytics/track_event_work.h"
#include "kiv/work/work_status.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Runs the given action when the pool runs it.
class ActionEvent : public TrackEventWork {
 public:
  explicit ActionEvent(std::function<void()> action)
      : TrackEventWork(0), action_(std::move(action)) {}
  WorkStatus ExecuteTask() override {
    action_();
    return WorkStatus(WorkResult::Success);
  }

 private:
  std::function<void()> action_;
};

class TestEventManager : public EventManager {
 public:
  using EventManager::EventManager;
  ~TestEventManager() override { Drain(); }
  std::shared_ptr<TrackEventWork> CreateEvent(int32_t) override {
    return std::make_shared<ActionEvent>([] {});
  }
  using EventManager::Drain;
};

// Drains on another thread; false when the drain has not returned within a generous bound (a
// lost event would keep it waiting forever). A manager that did not drain is left alive, so
// that the test fails instead of hanging in its destructor.
bool DrainsInTime(std::unique_ptr<TestEventManager>& manager) {
  auto drained = std::make_shared<std::promise<void>>();
  std::future<void> done = drained->get_future();
  std::thread([raw = manager.get(), drained] {
    raw->Drain();
    drained->set_value();
  }).detach();
  if (done.wait_for(30s) == std::future_status::ready) return true;
  static_cast<void>(manager.release());
  return false;
}

struct Mode {
  const char* name;
  std::chrono::microseconds batchDelay;  // 0: one pool task per event
};

class EventManagerTest : public ::testing::TestWithParam<Mode> {
 protected:
  std::unique_ptr<TestEventManager> MakeManager() {
    const Mode mode = GetParam();
    return mode.batchDelay.count() > 0 ? std::make_unique<TestEventManager>(2, mode.batchDelay)
                                       : std::make_unique<TestEventManager>(2);
  }
};

TEST_P(EventManagerTest, EveryEventRunsOnceBeforeTheDrainReturns) {
  auto manager = MakeManager();
  std::mutex mutex;
  std::vector<int> seen;
  constexpr int kEvents = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i) {
        manager->PostEvent(std::make_shared<ActionEvent>([&, id = t * kEvents + i] {
          std::lock_guard lock(mutex);
          seen.push_back(id);
        }));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(DrainsInTime(manager));
  std::lock_guard lock(mutex);
  std::vector<int> counts(3 * kEvents, 0);
  for (int id : seen) ++counts[id];
  EXPECT_EQ(counts, std::vector<int>(3 * kEvents, 1));
}

TEST_P(EventManagerTest, AnEventQueuedByARunningEventRunsBeforeTheDrainReturns) {
  auto manager = MakeManager();
  std::atomic<int> ran{0};
  // Each event queues the next, a chain of five, while its own batch is being run.
  std::function<void(int)> post = [&](int left) {
    manager->PostEvent(std::make_shared<ActionEvent>([&, left] {
      ++ran;
      if (left > 1) post(left - 1);
    }));
  };
  post(5);
  ASSERT_TRUE(DrainsInTime(manager));
  EXPECT_EQ(ran.load(), 5);
  // The pool takes events again after a drain.
  post(1);
  ASSERT_TRUE(DrainsInTime(manager));
  EXPECT_EQ(ran.load(), 6);
}

INSTANTIATE_TEST_SUITE_P(Modes, EventManagerTest,
                         ::testing::Values(Mode{"OneTaskPerEvent", 0us}, Mode{"Batched", 2000us}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param.name);
                         });

// Batches run one at a time, in the order of the queue: the events of one thread keep their
// order (the work log's lines of one transfer thread stay in the order they were raised).
TEST(EventManagerBatchTest, EventsOfOneThreadRunInTheirOrder) {
  auto manager = std::make_unique<TestEventManager>(2, 1000us);
  std::mutex mutex;
  std::vector<int> seen;
  constexpr int kEvents = 2000;
  for (int i = 0; i < kEvents; ++i) {
    manager->PostEvent(std::make_shared<ActionEvent>([&, i] {
      std::lock_guard lock(mutex);
      seen.push_back(i);
      // Now and then an event takes a moment, so later events pile up behind it.
      if (i % 400 == 0) std::this_thread::sleep_for(2ms);
    }));
    if (i % 500 == 0) std::this_thread::sleep_for(3ms);
  }
  ASSERT_TRUE(DrainsInTime(manager));
  std::vector<int> expected(kEvents);
  for (int i = 0; i < kEvents; ++i) expected[i] = i;
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace kiv
