// The workflow that drives one work tree on a work manager.
#include "kiv/work/standard_workflow.h"

#include <algorithm>
#include <stdexcept>

#include "kiv/work/simple_work.h"
#include "kiv/work/work_manager.h"
#include "kiv/work/work_status.h"
#include "kiv/work/workflow_retryable_error_callback.h"

namespace kiv {

// ReadyAfter(a, b) is true when a runs later, so the heap top is the entry with the smallest path.
// For example, [0,1] comes before [1] because lexicographic order compares 0 with 1 first; two
// entries with path [2] run in the order of their seq.
bool StandardWorkflow::ReadyAfter::operator()(const ReadyEntry& a, const ReadyEntry& b) const {
  // std heaps put the greatest element first; "greater" here is "runs later".
  if (a.path != b.path) return b.path < a.path;
  return b.seq < a.seq;
}

std::shared_ptr<StandardWorkflow> StandardWorkflow::Create(std::shared_ptr<Work> root,
                                                           WorkManager* manager,
                                                           uint32_t maxRunning) {
  if (!root) throw std::invalid_argument("StandardWorkflow::Create called with no root work");
  if (manager == nullptr) {
    throw std::invalid_argument("StandardWorkflow::Create called with no work manager");
  }
  // A workflow that may run nothing would wait forever.
  if (maxRunning == 0) {
    throw std::invalid_argument("StandardWorkflow::Create called with zero maxRunning");
  }
  // The constructor is private, so the object is built with new here. The workflow is handed to
  // the tree only after a shared_ptr owns it, because SetWorkflow takes a shared_ptr and
  // shared_from_this needs an owner.
  std::shared_ptr<StandardWorkflow> workflow(
      new StandardWorkflow(std::move(root), manager, maxRunning));
  workflow->root_->SetWorkflow(workflow);
  return workflow;
}

StandardWorkflow::StandardWorkflow(std::shared_ptr<Work> root, WorkManager* manager,
                                   uint32_t maxRunning)
    : root_(std::move(root)), manager_(manager), maxRunning_(maxRunning) {}

StandardWorkflow::~StandardWorkflow() = default;

bool StandardWorkflow::IsPausedLocked() const {
  return state_ == WorkflowState::Paused || state_ == WorkflowState::PausedRetryPending;
}

bool StandardWorkflow::IsRetryPendingLocked() const {
  return state_ == WorkflowState::RetryPending || state_ == WorkflowState::PausedRetryPending;
}

bool StandardWorkflow::IsFinishedLocked() const {
  return state_ == WorkflowState::Complete || state_ == WorkflowState::Aborted;
}

bool StandardWorkflow::Start() {
  std::lock_guard guard(lock_);
  if (IsStartedLocked() || startFailed_) return false;
  // The tree queues its first ready works back into this workflow (same thread, lock re-entered).
  // If it throws, the state stays NotStarted and nothing it queued is kept. The tree is left half
  // queued (lazy works count their first children as produced and in flight), so a later Start
  // could leave the workflow Running with nothing to run: it is refused.
  try {
    // Works queued here only enter ready_; none runs yet, because state_ is still NotStarted and
    // Dispatch requires Running.
    root_->QueueAvailableWork(shared_from_this());
  } catch (...) {
    // Whatever failed, the workflow stays refused and the error goes on.
    ready_.clear();
    startFailed_ = true;
    throw;
  }
  state_ = WorkflowState::Running;
  // Dispatch hands out at most maxRunning_ of the queued works; the rest wait for completions to
  // free a slot.
  Dispatch();
  return true;
}

bool StandardWorkflow::Pause() {
  std::lock_guard guard(lock_);
  if (state_ == WorkflowState::Running) {
    state_ = WorkflowState::Paused;
  } else if (state_ == WorkflowState::RetryPending) {
    state_ = WorkflowState::PausedRetryPending;
  } else {
    return false;
  }
  // Running works are interrupted. When a work reports Interrupted, OnSimpleWorkComplete queues it
  // again, so it reruns after Resume.
  InterruptAll();
  return true;
}

bool StandardWorkflow::Resume() {
  std::lock_guard guard(lock_);
  if (state_ == WorkflowState::Paused) {
    state_ = WorkflowState::Running;
  } else if (state_ == WorkflowState::PausedRetryPending) {
    state_ = WorkflowState::RetryPending;
  } else {
    return false;
  }
  // After a change to RetryPending, this Dispatch does nothing, because it only runs works while
  // the state is Running.
  Dispatch();
  return true;
}

bool StandardWorkflow::Retry() {
  std::lock_guard guard(lock_);
  if (state_ == WorkflowState::RetryPending) {
    state_ = WorkflowState::Running;
  } else if (state_ == WorkflowState::PausedRetryPending) {
    // A retry during a pause only clears the retry-pending part; nothing runs until Resume.
    state_ = WorkflowState::Paused;
  } else {
    return false;
  }
  Dispatch();
  return true;
}

WorkflowState StandardWorkflow::GetState() {
  std::lock_guard guard(lock_);
  return state_;
}

bool StandardWorkflow::IsStarted() {
  std::lock_guard guard(lock_);
  return IsStartedLocked();
}

bool StandardWorkflow::IsPaused() {
  std::lock_guard guard(lock_);
  return IsPausedLocked();
}

bool StandardWorkflow::IsRetryPending() {
  std::lock_guard guard(lock_);
  return IsRetryPendingLocked();
}

bool StandardWorkflow::IsFinished() {
  std::lock_guard guard(lock_);
  return IsFinishedLocked();
}

bool StandardWorkflow::Abort(const WorkStatus& status) {
  {
    std::lock_guard guard(lock_);
    if (state_ == WorkflowState::Aborted) return false;
    // The recursive lock is entered again here. Pause returns false from states it does not
    // handle, and the workflow is aborted either way.
    Pause();
    Finish(WorkflowState::Aborted);
  }
  // Outside the lock: the root's observers (the transfer) may call back into the workflow.
  root_->NotifyComplete(status);
  return true;
}

void StandardWorkflow::AddRetryableErrorCallback(WorkflowRetryableErrorCallback* callback) {
  if (callback == nullptr) return;
  std::lock_guard guard(lock_);
  retryableErrorCallbacks_.push_back(callback);
}

void StandardWorkflow::QueueWork(const std::shared_ptr<SimpleWork>& work) {
  if (!work) return;
  std::lock_guard guard(lock_);
  QueueWorkLocked(work);
}

void StandardWorkflow::QueueWorkLocked(const std::shared_ptr<SimpleWork>& work) {
  // Once the workflow is Complete or Aborted, queued works are dropped.
  if (IsFinishedLocked()) return;
  // Reset clears the work's interrupted flag, so a work interrupted by a pause or a retry-pending
  // state can run again.
  work->Reset();
  ready_.push_back(ReadyEntry{work->GetPath(), readySeq_++, work});
  std::push_heap(ready_.begin(), ready_.end(), ReadyAfter());
}

void StandardWorkflow::OnSimpleWorkComplete(const std::shared_ptr<SimpleWork>& work,
                                            const WorkStatus& status) {
  std::lock_guard guard(lock_);
  // A report for a work not found in running_ leaves runningCount_ unchanged; the entry goes only
  // when the last handed-out instance reports.
  auto it = running_.find(work.get());
  if (it != running_.end()) {
    --runningCount_;
    if (--it->second.second == 0) running_.erase(it);
  }
  // Interrupted and RetryableError works go back into the queue and run again when the state
  // returns to Running.
  if (!IsFinishedLocked() &&
      (status.result == WorkResult::Interrupted || status.result == WorkResult::RetryableError)) {
    QueueWorkLocked(work);
  }
  Dispatch();
}

void StandardWorkflow::OnWorkComplete(const std::shared_ptr<Work>& work, const WorkStatus& status) {
  std::unique_lock lock(lock_);
  // Reports that arrive before Start or after the workflow has finished are ignored.
  if (!IsStartedLocked() || IsFinishedLocked()) return;
  switch (status.result) {
    case WorkResult::FatalError:
      InterruptAll();
      Finish(WorkflowState::Complete);
      break;
    case WorkResult::Interrupted:
    case WorkResult::RetryableError:
      break;
    default:
      // A successful or failed non-root work leaves the state alone; only the root's completion
      // ends the workflow.
      if (work == root_) {
        InterruptAll();
        Finish(WorkflowState::Complete);
      }
      break;
  }
  // status.retry is false once the work has no retries left. Only the first such report enters the
  // retry-pending state; later ones while it is pending are ignored.
  if (status.result == WorkResult::RetryableError && !status.retry && !IsRetryPendingLocked() &&
      !IsFinishedLocked()) {
    EnterRetryPending(lock, work, status);
  }
}

void StandardWorkflow::Finish(WorkflowState state) {
  state_ = state;
  // Nothing queued will run any more; the tree still owns these works.
  ready_.clear();
}

void StandardWorkflow::Dispatch() {
  // Example: with maxRunning_ 2 and three works ready, two are handed out, and the third waits for
  // an OnSimpleWorkComplete to call Dispatch.
  while (state_ == WorkflowState::Running && runningCount_ < maxRunning_ && !ready_.empty()) {
    std::pop_heap(ready_.begin(), ready_.end(), ReadyAfter());
    std::shared_ptr<SimpleWork> work = std::move(ready_.back().work);
    ready_.pop_back();
    auto& entry = running_[work.get()];
    // The first instance of a work stores its shared_ptr; every hand-out increments the count that
    // OnSimpleWorkComplete decrements.
    if (entry.second++ == 0) entry.first = work;
    ++runningCount_;
    manager_->ExecuteForWorkflow(shared_from_this(), std::move(work));
  }
}

void StandardWorkflow::InterruptAll() {
  for (auto& [raw, entry] : running_) {
    // Only works that have been handed out are signalled; works waiting in ready_ are untouched.
    entry.first->SetInterrupted();
    entry.first->Interrupt();
  }
}

void StandardWorkflow::EnterRetryPending(std::unique_lock<std::recursive_mutex>& lock,
                                         const std::shared_ptr<Work>& work,
                                         const WorkStatus& status) {
  InterruptAll();
  // A running workflow becomes RetryPending and a paused one becomes PausedRetryPending, so Resume
  // and Retry can undo the two parts separately.
  state_ = state_ == WorkflowState::Running ? WorkflowState::RetryPending
                                            : WorkflowState::PausedRetryPending;
  // The callbacks and self are copied before the lock is released, so observers may call back into
  // the workflow (for example Retry) without deadlocking.
  const std::vector<WorkflowRetryableErrorCallback*> callbacks = retryableErrorCallbacks_;
  const std::shared_ptr<Workflow> self = shared_from_this();
  lock.unlock();
  for (WorkflowRetryableErrorCallback* callback : callbacks) {
    callback->OnWorkflowRetryableError(self, work, status);
  }
}

size_t StandardWorkflow::GetReadyCount() {
  std::lock_guard guard(lock_);
  return ready_.size();
}

size_t StandardWorkflow::GetRunningCount() {
  std::lock_guard guard(lock_);
  return runningCount_;
}

}  // namespace kiv
