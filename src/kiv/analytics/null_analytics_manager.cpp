// The analytics manager used when analytics are off.
#include "kiv/analytics/null_analytics_manager.h"

namespace kiv {

// Does nothing and reports success, so a caller sees the event as done.
WorkStatus NullTrackEventWork::ExecuteTask() { return WorkStatus(WorkResult::Success); }

void NullTrackEventWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("NullTrackEventWork"));
}

// Zero threads for the base, as PostEvent never queues anything.
NullAnalyticsManager::NullAnalyticsManager() : AnalyticsManager(0) {}

std::shared_ptr<TrackEventWork> NullAnalyticsManager::CreateEvent(int32_t flags) {
  return std::make_shared<NullTrackEventWork>(flags);
}

// Drops the work instead of queuing it.
void NullAnalyticsManager::PostEvent(std::shared_ptr<TrackEventWork> work) { work.reset(); }

}  // namespace kiv
