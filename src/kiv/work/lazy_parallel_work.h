// Runs children produced on demand, at most capacity of them in flight: the first queueing
// produces up to capacity, and each success produces at most one more. Suits trees too large to
// build up front (the chunks of a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "kiv/work/composite_work.h"

namespace kiv {

class LazyParallelWork : public CompositeWork {
 public:
  // capacity 0 is refused with std::invalid_argument.
  LazyParallelWork(WorkCompleteCallback* callback, uint32_t capacity);

  // Checks the capacity and reserves room for it.
  virtual void Reserve(uint32_t capacity);
  // The child for number GetProduced(), or null when there is none left. Count from
  // GetProduced() rather than a counter of the subclass's own: Reset sets it back to zero, so a
  // restarted work produces its children again from the first.
  virtual std::shared_ptr<Work> CreateNextWork() = 0;

  // Restarts production; children still in flight stay expected.
  void Reset() override;
  void OnWorkflowSet(const std::shared_ptr<WorkCompleteCallback>& workflow) override;
  // Produces and queues the first batch. When nothing is produced and nothing is in flight, a
  // no-op stand-in runs so that the work still completes.
  void QueueAvailableWork(const std::shared_ptr<Workflow>& workflow) override;
  bool IsExpectedChild(const std::shared_ptr<Work>& child) override;
  CompletionRecord OnChildComplete(const std::shared_ptr<Work>& child,
                                   const WorkStatus& status) override;

  uint32_t GetCapacity() const { return capacity_; }

 protected:
  // How many children have been produced since the last Reset: the number of the child that the
  // next CreateNextWork call is for. Meant for CreateNextWork, which runs where production runs
  // (while the work is queued, or under the composite lock).
  uint32_t GetProduced() const { return produced_; }

 private:
  std::unordered_set<std::shared_ptr<Work>> running_;
  const uint32_t capacity_;
  uint32_t produced_ = 0;
};

}  // namespace kiv
