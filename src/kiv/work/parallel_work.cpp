// All children at once.
#include "kiv/work/parallel_work.h"

#include <stdexcept>

#include "kiv/work/work_error_data.h"

namespace kiv {

// Reserve(2) only preallocates room for two children in both containers; adding more children
// still grows them.
ParallelWork::ParallelWork(WorkCompleteCallback* callback) : CompositeWork(callback) { Reserve(2); }

bool ParallelWork::AddChild(const std::shared_ptr<Work>& child) {
  if (!child) throw std::invalid_argument("ParallelWork::AddChild called with no child");
  {
    std::lock_guard guard(Mutex());
    // pending_ is keyed by the child's raw pointer, so adding the same child a second time answers
    // false and the child is neither appended nor attached again.
    if (!pending_.insert(child.get()).second) return false;
    children_.push_back(child);
  }
  AttachChild(child);
  return true;
}

void ParallelWork::Reserve(size_t count) {
  std::lock_guard guard(Mutex());
  children_.reserve(count);
  pending_.reserve(count);
}

size_t ParallelWork::GetChildCount() const {
  std::lock_guard guard(Mutex());
  return children_.size();
}

void ParallelWork::Reset() {
  std::lock_guard guard(Mutex());
  CompositeWork::Reset();
  pending_.clear();
  // Refilling pending_ with every child means each child must report again before the parallel
  // work can succeed after a Reset.
  for (const auto& child : children_) {
    pending_.insert(child.get());
    child->Reset();
  }
}

void ParallelWork::OnWorkflowSet(const std::shared_ptr<WorkCompleteCallback>& workflow) {
  for (const auto& child : children_) AdoptChild(child, workflow);
}

void ParallelWork::QueueAvailableWork(const std::shared_ptr<Workflow>& workflow) {
  // No lock: see SequentialWork::QueueAvailableWork. Reports of children queued here touch only
  // pending, never the list walked below. Children are added before the work is queued.
  if (children_.empty()) {
    QueueChild(StandIn(standIn_), workflow, 0);
    return;
  }
  for (size_t i = 0; i < children_.size(); ++i) {
    QueueChild(children_[i], workflow, static_cast<uint32_t>(i));
  }
}

bool ParallelWork::IsExpectedChild(const std::shared_ptr<Work>& child) {
  std::lock_guard guard(Mutex());
  return pending_.count(child.get()) != 0 || (standIn_ && child == standIn_);
}

CompletionRecord ParallelWork::OnChildComplete(const std::shared_ptr<Work>& child,
                                               const WorkStatus& status) {
  if (standIn_ && child == standIn_) {
    standIn_.reset();
    return CompletionRecord(status);
  }
  // One failed branch makes the whole parallel work fatal.
  if (status.result == WorkResult::Failure) {
    // The failed child stays in pending_, and its data is carried into the FatalError status.
    return CompletionRecord(true, WorkStatus(WorkResult::FatalError, status.data));
  }
  // Any result other than Failure removes the child from pending_. For example, with children A
  // and B, A's report leaves {B} and returns an empty record; B's report then empties the set and
  // yields Success.
  pending_.erase(child.get());
  if (pending_.empty()) return CompletionRecord(true, WorkStatus(WorkResult::Success));
  return CompletionRecord();
}

}  // namespace kiv
