// Logging a simple work's retry.
#include "kiv/log/set_up_on_retry_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/log_event_setup.h"
#include "kiv/log/log_manager.h"
#include "kiv/work/work_exception_data.h"

namespace kiv {
namespace {

// The status is ignored: a retry's flags depend only on importance.
int32_t RetryFlagsOf(bool important, const WorkStatus&) {
  return SetUpOnRetryWork::RetryFlags(important);
}

}  // namespace

SetUpOnRetryWork::SetUpOnRetryWork(WorkLogManager* logManager, std::shared_ptr<Work> work,
                                   WorkStatus status)
    : logManager_(logManager), work_(std::move(work)), status_(std::move(status)) {}

// An important retry gives 16 + 4 = 20, and any other retry gives 4.
int32_t SetUpOnRetryWork::RetryFlags(bool important) {
  return (important ? LogManager::kImportant : 0) + LogManager::kRetry;
}

WorkStatus SetUpOnRetryWork::ExecuteTask() {
  try {
    // Both logManager_ and work_ are dereferenced and must be non-null; the work succeeds even
    // when the level drops the event.
    log_detail::PostWorkEvent(*logManager_, *work_, status_, "OnSimpleWorkRetry", &RetryFlagsOf);
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Whatever was thrown becomes the work's status, the exception kept in it.
    return WorkStatus(WorkResult::FatalError,
                      std::make_shared<WorkExceptionData>(std::current_exception()));
  }
}

void SetUpOnRetryWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("SetUpOnRetryWork"));
}

}  // namespace kiv
