// The base of the analytics and work-log managers: it makes event works and runs them on a pool
// of its own, so that whoever raises an event only builds a tree and queues it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace kiv {

class SimpleWork;
class TrackEventWork;
class WorkManager;

class EventManager {
 public:
  // threadCount 0 gives a pool that never runs anything (the null analytics manager).
  explicit EventManager(uint32_t threadCount);
  // Batched: the works queued within batchDelay of one another run together, in the order they
  // were queued, on one pool thread at a time. Whoever queues wakes a pool thread only for the
  // first work of a batch, so a stream of small events (the work log's lines) costs one thread
  // wake-up per batch instead of one per event. Drain ends the wait at once.
  EventManager(uint32_t threadCount, std::chrono::microseconds batchDelay);
  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;
  // Stops the pool: works still queued are dropped. Managers that must deliver what was queued
  // call Drain first, in their own destructor, while their members are still alive.
  virtual ~EventManager();

  // A new event work with the given flags and empty params.
  virtual std::shared_ptr<TrackEventWork> CreateEvent(int32_t flags) = 0;
  // Queues the work on this manager's pool; returns at once. Never throws.
  virtual void PostEvent(std::shared_ptr<TrackEventWork> work);
  // Runs the work on the calling thread, as the pool runs a queued one: for a work already on
  // this manager's pool that raises an event of its own, so the event needs no second turn of
  // the pool. Never throws.
  void RunEvent(std::shared_ptr<TrackEventWork> work) noexcept;

 protected:
  // Resets the work and queues it as a stand-alone task (Run, then NotifyComplete). Never
  // throws: a work that cannot be queued is dropped.
  void Queue(std::shared_ptr<SimpleWork> work) noexcept;
  // Returns once every work queued so far has run, including works that those queue while
  // the drain goes on. Must not be called from one of the pool's threads.
  void Drain();

 private:
  void OnTaskDone();
  void QueueBatched(std::shared_ptr<SimpleWork> work);
  void RunBatches();

  const std::chrono::microseconds batchDelay_{0};
  std::mutex pendingMutex_;
  std::condition_variable drained_;
  uint64_t pending_ = 0;
  // Batched mode only: the works waiting for the next batch, whether a pool task will take them,
  // and how many Drain calls wait (they cut the batch delay short).
  std::deque<std::shared_ptr<SimpleWork>> batch_;
  bool batchPosted_ = false;
  uint32_t drainWaiters_ = 0;
  std::condition_variable drainRequested_;
  // Last member: its destructor joins the threads before the counters above go away.
  std::unique_ptr<WorkManager> workManager_;
};

}  // namespace kiv
