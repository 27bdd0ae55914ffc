// A lock-free counter with a mark: TakeDelta answers what was added since the previous TakeDelta.
// Transfer events use it to report amounts since the previous report.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kiv {

class MarkedCounter {
 public:
  void Add(uint64_t amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  uint64_t Get() const { return value_.load(std::memory_order_relaxed); }

  // value - mark, then mark = value.
  uint64_t TakeDelta() {
    std::lock_guard lock(mutex_);
    const uint64_t value = Get();
    const uint64_t delta = value - mark_;
    mark_ = value;
    return delta;
  }
  // value - mark, leaving the mark.
  uint64_t PeekDelta() {
    std::lock_guard lock(mutex_);
    return Get() - mark_;
  }

 private:
  std::atomic<uint64_t> value_{0};
  std::mutex mutex_;
  uint64_t mark_ = 0;
};

}  // namespace kiv
