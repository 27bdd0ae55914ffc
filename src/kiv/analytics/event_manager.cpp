// Queueing and draining of event works. The pool itself never drains on destruction; the count
// of queued works lets a manager wait for delivery and still stop a pool it cannot drain. In
// batched mode one pool task at a time takes every work queued so far and runs them in order.
#include "kiv/analytics/event_manager.h"

#include "kiv/analytics/track_event_work.h"
#include "kiv/work/asio_work_manager.h"
#include "kiv/work/work_status.h"

namespace kiv {

namespace {

// Runs a queued event as a stand-alone task; nobody waits for its outcome.
void RunQueued(SimpleWork& work) noexcept {
  try {
    const WorkStatus status = work.Run();
    work.NotifyComplete(status);
  } catch (...) {
    // Nobody waits for a queued event; the pool thread must survive it.
  }
}

}  // namespace

EventManager::EventManager(uint32_t threadCount)
    : workManager_(std::make_unique<AsioWorkManager>(threadCount, false)) {}

EventManager::EventManager(uint32_t threadCount, std::chrono::microseconds batchDelay)
    : batchDelay_(batchDelay),
      workManager_(std::make_unique<AsioWorkManager>(threadCount, false)) {}

EventManager::~EventManager() = default;

void EventManager::PostEvent(std::shared_ptr<TrackEventWork> work) { Queue(std::move(work)); }

void EventManager::Queue(std::shared_ptr<SimpleWork> work) noexcept {
  if (!work) return;
  try {
    work->Reset();
    if (batchDelay_.count() > 0) {
      QueueBatched(std::move(work));
      return;
    }
    {
      std::lock_guard lock(pendingMutex_);
      ++pending_;
    }
    try {
      workManager_->Post([this, work = std::move(work)]() mutable {
        RunQueued(*work);
        // Release the work before the drain can see it done: its destructor may still touch
        // what it was built with.
        work.reset();
        OnTaskDone();
      });
    } catch (...) {
      // The pool refused the task: it counts as done, so that a drain does not wait for it.
      OnTaskDone();
    }
  } catch (...) {
    // Queueing never throws to its caller: an event that cannot be queued is dropped.
  }
}

void EventManager::QueueBatched(std::shared_ptr<SimpleWork> work) {
  {
    std::lock_guard lock(pendingMutex_);
    batch_.push_back(std::move(work));
    ++pending_;
    if (batchPosted_) return;
    batchPosted_ = true;
  }
  try {
    workManager_->Post([this] { RunBatches(); });
  } catch (...) {
    // Nothing will take the batch: it is dropped, and a drain does not wait for it.
    std::deque<std::shared_ptr<SimpleWork>> dropped;
    std::lock_guard lock(pendingMutex_);
    dropped.swap(batch_);
    batchPosted_ = false;
    pending_ -= dropped.size();
    if (pending_ == 0) drained_.notify_all();
  }
}

void EventManager::RunBatches() {
  {
    // Let the batch grow, unless somebody waits for it.
    std::unique_lock lock(pendingMutex_);
    drainRequested_.wait_for(lock, batchDelay_, [this] { return drainWaiters_ > 0; });
  }
  for (;;) {
    std::deque<std::shared_ptr<SimpleWork>> batch;
    {
      std::lock_guard lock(pendingMutex_);
      if (batch_.empty()) {
        batchPosted_ = false;
        return;
      }
      batch.swap(batch_);
    }
    for (std::shared_ptr<SimpleWork>& work : batch) {
      RunQueued(*work);
      // Released before the drain can see it done, as a single task releases its work.
      work.reset();
      OnTaskDone();
    }
  }
}

void EventManager::RunEvent(std::shared_ptr<TrackEventWork> work) noexcept {
  if (!work) return;
  try {
    work->Reset();
  } catch (...) {
    // A work that cannot be reset is not run; nobody waits for it.
    return;
  }
  RunQueued(*work);
}

void EventManager::OnTaskDone() {
  std::lock_guard lock(pendingMutex_);
  if (--pending_ == 0) drained_.notify_all();
}

void EventManager::Drain() {
  std::unique_lock lock(pendingMutex_);
  ++drainWaiters_;
  drainRequested_.notify_all();
  drained_.wait(lock, [this] { return pending_ == 0; });
  --drainWaiters_;
}

}  // namespace kiv
