// Logging a work's completion.
#include "kiv/log/set_up_on_complete_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/log_event_setup.h"
#include "kiv/log/log_manager.h"
#include "kiv/work/work_exception_data.h"

namespace kiv {
namespace {

// Adapts CompletionFlags to the function-pointer signature that PostWorkEvent expects, reading the
// result out of the status.
int32_t CompletionFlagsOf(bool important, const WorkStatus& status) {
  return SetUpOnCompleteWork::CompletionFlags(important, status.result);
}

}  // namespace

SetUpOnCompleteWork::SetUpOnCompleteWork(WorkLogManager* logManager, std::shared_ptr<Work> work,
                                         WorkStatus status)
    : logManager_(logManager), work_(std::move(work)), status_(std::move(status)) {}

// The bits are distinct, so the sum equals their union: an important FatalError gives 16 + 2 = 18,
// and an unimportant Success gives 8.
int32_t SetUpOnCompleteWork::CompletionFlags(bool important, WorkResult result) {
  const bool failed = result == WorkResult::RetryableError || result == WorkResult::FatalError;
  return (important ? LogManager::kImportant : 0) +
         (failed ? LogManager::kFailedCompletion : LogManager::kCompletion);
}

WorkStatus SetUpOnCompleteWork::ExecuteTask() {
  try {
    // Both logManager_ and work_ are dereferenced and must be non-null; an event that the level
    // drops still leaves this work with Success.
    log_detail::PostWorkEvent(*logManager_, *work_, status_, "OnWorkComplete", &CompletionFlagsOf);
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Whatever was thrown becomes the work's status, the exception kept in it.
    return WorkStatus(WorkResult::FatalError,
                      std::make_shared<WorkExceptionData>(std::current_exception()));
  }
}

void SetUpOnCompleteWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("SetUpOnCompleteWork"));
}

}  // namespace kiv
