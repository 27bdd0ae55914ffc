// Guards a stretch of code that touches a mapped view: an I/O error under the view arrives as
// SIGBUS, which would end the process. Inside a guard, the lost page is replaced by a zero page
// so the code runs on to its end, and the guard records the fault for the caller to throw.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kiv::file::posix {

// The pages of one mapping that were replaced by zero pages: from then on they no longer reach
// the file, for every user of that mapping. Recording is async-signal-safe (the handler does
// it); beyond kCapacity pages the whole mapping counts as damaged.
class DamagedPages {
 public:
  static constexpr uint32_t kCapacity = 64;

  // Records the page that starts at page. Called from the signal handler.
  void Record(uintptr_t page) noexcept;
  // Whether any page was recorded.
  bool Any() const noexcept { return count_.load(std::memory_order_seq_cst) != 0; }
  // Whether a recorded page overlaps [begin, end).
  bool Overlaps(uintptr_t begin, uintptr_t end) const noexcept;

 private:
  std::atomic<uint32_t> count_{0};
  // 0 until the recording thread stored the page; counted as damaged meanwhile.
  std::atomic<uintptr_t> pages_[kCapacity] = {};
};

class FaultGuard {
 public:
  // Guards [begin, begin + length) on this thread until destruction. Guards nest. damaged, if
  // given, records a lost page before it is replaced, so that every other user of the same
  // mapping whose range holds it can tell that it no longer reaches the file.
  FaultGuard(void* begin, size_t length, DamagedPages* damaged = nullptr);
  ~FaultGuard();
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;

  // Whether a page of the range was lost since the guard began.
  bool Faulted() const;

  // Called from the signal handler: absorbs a fault at address if a guard of this thread covers
  // it. Public only for the handler.
  static bool Absorb(uintptr_t address);

 private:
  const uintptr_t begin_;
  const uintptr_t end_;
  std::atomic<bool> faulted_{false};
  DamagedPages* const damaged_;
  FaultGuard* const outer_;
};

}  // namespace kiv::file::posix
