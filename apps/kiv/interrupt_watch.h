// Ctrl-C, SIGTERM and terminal resizes for kiv: taken by one thread that only raises flags, so
// that the command's loop decides what an interrupt means.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <signal.h>

namespace kiv::cli {

// SIGINT, SIGTERM and SIGWINCH are blocked in every thread and taken by one sigwait thread,
// which only raises flags: the main loop sees an interrupt and suspends the transfer through
// the service, and the progress line reads the terminal's width again after a resize.
class InterruptWatch {
 public:
  InterruptWatch();

  bool Interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
  }

  // Sleeps for the time or until a signal came; true when it came.
  bool SleepFor(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, time, [this] { return interrupted_; });
  }

  // True once after each change of the terminal's size.
  bool TakeResized() { return resized_.exchange(false); }

 private:
  sigset_t signals_{};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
  std::atomic<bool> resized_{false};
};


// The one watch of the process, made (and the signals blocked) at the first call: call it before
// any thread starts.
InterruptWatch* Interrupts();

// The terminal's width in columns; 80 when it cannot be asked.
int TerminalWidth(int fd);

}  // namespace kiv::cli
