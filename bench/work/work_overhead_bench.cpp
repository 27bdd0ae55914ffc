// Framework overhead per simple work: queue, run, notify and complete inside a lazy parallel
// composite on a 6-thread pool, with tasks that do nothing, so that only the framework is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kiv/work/asio_work_manager.h"
#include "kiv/work/lazy_parallel_work.h"
#include "kiv/work/sequential_work.h"
#include "kiv/work/simple_work.h"
#include "kiv/work/standard_workflow.h"
#include "kiv/work/work_complete_callback.h"

namespace kiv {
namespace {

constexpr uint32_t kThreads = 6;

class EmptyWork : public SimpleWork {
 public:
  WorkStatus ExecuteTask() override { return WorkStatus(WorkResult::Success); }
  void Interrupt() override {}
};

// Produces `count` children on demand: single empty works, or chunk-like sequences of them.
class CountedLazyWork : public LazyParallelWork {
 public:
  CountedLazyWork(WorkCompleteCallback* callback, int64_t count, int chainLength)
      : LazyParallelWork(callback, kThreads), count_(count), chainLength_(chainLength) {}

  std::shared_ptr<Work> CreateNextWork() override {
    if (GetProduced() >= count_) return nullptr;
    if (chainLength_ == 1) return std::make_shared<EmptyWork>();
    // A chunk-like sequence of simple works.
    auto sequence = std::make_shared<SequentialWork>(nullptr, chainLength_);
    for (int i = 0; i < chainLength_; ++i) sequence->AddChild(std::make_shared<EmptyWork>());
    return sequence;
  }

 private:
  const int64_t count_;
  const int chainLength_;
};

// Counts root completions. It outlives the pool, so a pool thread may still be inside
// OnWorkComplete (notifying) after the waiter has moved on.
class Done : public WorkCompleteCallback {
 public:
  void OnWorkComplete(const std::shared_ptr<Work>&, const WorkStatus&) override {
    {
      std::lock_guard guard(mutex_);
      ++count_;
    }
    cv_.notify_all();
  }
  // Waits, bounded, until count completions have been seen in all.
  bool WaitFor(int64_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

// range(0): children of the lazy parallel work; range(1): simple works per child.
void BM_SimpleWorkOverhead(benchmark::State& state) {
  const int64_t children = state.range(0);
  const int chain = static_cast<int>(state.range(1));
  Done done;  // declared before the pool, so destroyed after its threads have stopped
  AsioWorkManager pool(kThreads, false);
  int64_t runs = 0;
  for (auto _ : state) {
    auto root = std::make_shared<CountedLazyWork>(&done, children, chain);
    auto workflow = StandardWorkflow::Create(root, &pool, kThreads);
    workflow->Start();
    if (!done.WaitFor(++runs)) {
      state.SkipWithError("the work tree did not complete within 60 s");
      break;
    }
  }
  const double works = static_cast<double>(children * chain);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(works));
  // Wall time per simple work (seconds, shown scaled).
  state.counters["per_work"] = benchmark::Counter(
      works, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SimpleWorkOverhead)
    ->Args({10000, 1})
    ->Args({4000, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kiv

BENCHMARK_MAIN();
