// The engine settings' defaults, the thread count taken from the processor count.
#include "kiv/settings/engine_settings.h"

#include <thread>

namespace kiv {

// For example, 0 processors gives 1 and then 3, and 8 gives 10. 0xFFFFFFFE and above are returned
// unchanged, because adding 2 would wrap past 2^32 - 1.
uint32_t EngineSettings::DefaultThreadCount(uint32_t processorCount) {
  const uint32_t count = processorCount <= 1 ? 1 : processorCount;
  return count > 0xFFFFFFFFu - 2 ? count : count + 2;
}

// hardware_concurrency returns 0 when the count is unknown; DefaultThreadCount turns that into 3
// threads.
EngineSettings::EngineSettings() : EngineSettings(std::thread::hardware_concurrency()) {}

// Members are initialised in their declaration order, and transferThreads is declared before
// maxRunningWorks and parallelCapacity, so both copy the computed count. Moving those declarations
// above it would make them read an uninitialised value. reservedFolders, trustedKeys,
// recoveryKeys, sequenceStateFolder and caFile stay empty. logBytesKept is 64 << 20, which is 64
// MiB.
EngineSettings::EngineSettings(uint32_t processorCount)
    : manifestHost("manifests.kemba.example"),
      transfersFolder("Brightel Technologies/Fennimore/transfers"),
      logsFolder("Brightel Technologies/Fennimore/logs"),
      logLevel(-9),
      logRunsKept(50),
      logBytesKept(uint64_t{64} << 20),
      manifestRetries(4),
      manifestConnectTimeout(10),
      manifestTimeout(30),
      chunkRetriesMin(4),
      requestRetriesMin(4),
      adaptiveConnectTimeoutMin(3),
      adaptiveConnectTimeoutMax(15),
      fixedConnectTimeout(2),
      adaptiveMinTimeout(10),
      fixedMinTimeout(3),
      adaptiveBaseSpeed(7168),
      fixedBaseSpeed(32768),
      adaptiveLowSpeedTimeMin(5),
      adaptiveLowSpeedTimeMax(60),
      fixedLowSpeedTime(3),
      speedWindowSeconds(10),
      estimateRefreshMs(500),
      controlThreads(1),
      // The record holds signed fields; a count past INT32_MAX is a wrap the caller accepts.
      transferThreads(static_cast<int32_t>(DefaultThreadCount(processorCount))),
      maxRunningWorks(transferThreads),
      parallelCapacity(transferThreads),
      allowExecute(true),
      proxyResolveTimeout(5000),
      proxyConnectTimeout(5000),
      proxySendTimeout(5000),
      proxyReceiveTimeout(5000),
      analyticsConnectTimeout(10),
      analyticsTimeout(10),
      analyticsRetries(1),
      periodicEventInterval(300),
      optimizerMinTickets(50),
      optimizerTotalTickets(10000),
      statisticsSmoothing(0.3),
      optimizerMinShare(0.05),
      geolocationUrl("http://events.kemba.example/geo-location"),
      geolocationConnectTimeout(5),
      geolocationTimeout(10),
      geolocationRetries(1),
      analyticsTransfersUrl("http://transfers.analytics.kemba.example"),
      analyticsEventsUrl("http://events.analytics.kemba.example"),
      maxManifestBytes(64ull << 20),
      manifestFetchBudgetSeconds(120),
      syncFiles(false),
      requestsPerNode(3),
      requestsInFlight(12),
      requestStallSeconds(3),
      lagFactor(4),
      lagMs(1000),
      endGameRacing(true),
      optimizer("proportional-gambling") {}

}  // namespace kiv
