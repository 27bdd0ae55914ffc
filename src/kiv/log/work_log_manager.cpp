// Completion and retry observers of the work log.
#include "kiv/log/work_log_manager.h"

#include "kiv/log/set_up_on_complete_work.h"
#include "kiv/log/set_up_on_retry_work.h"
#include "kiv/work/work.h"
#include "kiv/work/work_status.h"

namespace kiv {

void WorkLogManager::OnWorkComplete(const std::shared_ptr<Work>& work, const WorkStatus& status) {
  // No kind of completion can pass this level: spare the description.
  if ((GetLevel() & (kFailedCompletion | kCompletion | kImportant)) == 0 || !work) return;
  // An ordinary completion of a work that is never important can pass only as an ordinary
  // completion: most works of a transfer, one per chunk or file, end here undescribed.
  const bool failed =
      status.result == WorkResult::RetryableError || status.result == WorkResult::FatalError;
  if (!failed && (GetLevel() & kCompletion) == 0 && !work->CanBeImportant()) return;
  try {
    Queue(std::make_shared<SetUpOnCompleteWork>(this, work, status));
  } catch (...) {
    // Out of memory: the completion goes unlogged, the work is not disturbed.
  }
}

void WorkLogManager::OnSimpleWorkRetry(const std::shared_ptr<SimpleWork>& work,
                                       const WorkStatus& status) {
  if ((GetLevel() & (kRetry | kImportant)) == 0 || !work) return;
  try {
    Queue(std::make_shared<SetUpOnRetryWork>(this, work, status));
  } catch (...) {
    // Out of memory: the retry goes unlogged, the work is not disturbed.
  }
}

}  // namespace kiv
