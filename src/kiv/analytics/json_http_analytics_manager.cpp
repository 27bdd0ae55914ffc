// The analytics manager that posts.
#include "kiv/analytics/json_http_analytics_manager.h"

#include "kiv/analytics/json_http_analytics_event_work.h"
#include "kiv/http/session_factory.h"
#include "kiv/settings/engine_settings.h"

namespace kiv {

// A single session is created from sessionFactory here and handed to every event work this manager
// makes; the URLs, time-outs and retry count come from the settings once, at construction.
JsonHttpAnalyticsManager::JsonHttpAnalyticsManager(http::RequestFactory* requestFactory,
                                                   http::SessionFactory* sessionFactory,
                                                   const EngineSettings& settings)
    : AnalyticsManager(kThreads),
      requestFactory_(requestFactory),
      session_(sessionFactory->Create()),
      transfersUrl_(settings.analyticsTransfersUrl),
      eventsUrl_(settings.analyticsEventsUrl),
      connectTimeout_(settings.analyticsConnectTimeout),
      timeout_(settings.analyticsTimeout),
      retries_(settings.analyticsRetries) {}

// Drain is called before the members go, while the session and request factory that queued event
// works were given still exist.
JsonHttpAnalyticsManager::~JsonHttpAnalyticsManager() { Drain(); }

std::shared_ptr<TrackEventWork> JsonHttpAnalyticsManager::CreateEvent(int32_t flags) {
  // Only flags exactly equal to kTransferFlags are sent to transfersUrl_; any other value,
  // including one with extra bits set, goes to eventsUrl_.
  return std::make_shared<JsonHttpAnalyticsEventWork>(
      flags, flags == kTransferFlags ? transfersUrl_ : eventsUrl_, requestFactory_, session_,
      connectTimeout_, timeout_, retries_);
}

}  // namespace kiv
