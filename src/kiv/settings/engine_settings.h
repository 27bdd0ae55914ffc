// The one record of every tunable number, host and folder of the engine, with its defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

struct EngineSettings {
  // Fills every field with its default; the thread fields from the processor count.
  EngineSettings();
  // The same with an explicit processor count, so the thread-count rule can be checked.
  explicit EngineSettings(uint32_t processorCount);

  // transferThreads' default: 1 for 0 or 1 processors, else the count; plus 2 unless that
  // would pass 2^32 - 1.
  static uint32_t DefaultThreadCount(uint32_t processorCount);

  std::string manifestHost;
  std::string transfersFolder;
  std::string logsFolder;
  // Folders of the program's own (absolute) that a package may never write or remove: a package
  // path on one of them, or on a folder above one, is refused. The records and logs folders are
  // always among them.
  std::vector<std::string> reservedFolders;
  int32_t logLevel;
  // How many work logs the logs folder keeps: the newest logRunsKept runs' logs, and no more of
  // them than logBytesKept bytes in all, whichever is fewer. The older ones go when a run opens
  // its log; the new log is always kept. 0 leaves that limit out.
  uint32_t logRunsKept;
  uint64_t logBytesKept;
  int32_t manifestRetries;
  int32_t manifestConnectTimeout;
  int32_t manifestTimeout;
  int32_t chunkRetriesMin;
  int32_t requestRetriesMin;
  int32_t adaptiveConnectTimeoutMin;
  int32_t adaptiveConnectTimeoutMax;
  int32_t fixedConnectTimeout;
  int32_t adaptiveMinTimeout;
  int32_t fixedMinTimeout;
  int32_t adaptiveBaseSpeed;
  int32_t fixedBaseSpeed;
  int32_t adaptiveLowSpeedTimeMin;
  int32_t adaptiveLowSpeedTimeMax;
  int32_t fixedLowSpeedTime;
  int32_t speedWindowSeconds;
  int32_t estimateRefreshMs;
  int32_t controlThreads;
  int32_t transferThreads;
  int32_t maxRunningWorks;
  int32_t parallelCapacity;
  bool allowExecute;
  int32_t proxyResolveTimeout;
  int32_t proxyConnectTimeout;
  int32_t proxySendTimeout;
  int32_t proxyReceiveTimeout;
  int32_t analyticsConnectTimeout;
  int32_t analyticsTimeout;
  int32_t analyticsRetries;
  int32_t periodicEventInterval;
  int32_t optimizerMinTickets;
  int32_t optimizerTotalTickets;
  double statisticsSmoothing;
  double optimizerMinShare;
  std::string geolocationUrl;
  int32_t geolocationConnectTimeout;
  int32_t geolocationTimeout;
  int32_t geolocationRetries;

  // Endpoints this engine build posts analytics to, and the largest manifest body a fetch
  // accepts (a manifest larger than this is refused as it arrives instead of exhausting memory;
  // the default, 64 MiB, is about three times the manifest of a package of 100 000 files).
  std::string analyticsTransfersUrl;
  std::string analyticsEventsUrl;
  uint64_t maxManifestBytes;
  // The time one transfer may spend fetching its package manifest, node list and their
  // statements, retries included (seconds; 0: no limit). When it runs out the fetch in progress
  // ends and the transfer fails with a network error that says so.
  int32_t manifestFetchBudgetSeconds;
  // Each downloaded file is flushed to the disk (fdatasync) before its transfer completes, so a
  // completed transfer survives a crash; off, a crash is repaired by the next run's verification.
  bool syncFiles;
  // The publisher keys this engine trusts, each the one-line text of a .pub file. Empty: the
  // manifests are used as fetched. Otherwise a node list or package manifest is used only with a
  // statement beside it that one of these keys signed and that names what was asked for.
  std::vector<std::string> trustedKeys;
  // Recovery keys (lines of .pub files): they sign only a partner's key statement, never a
  // manifest; what one signs overrides any key statement of a signing key.
  std::vector<std::string> recoveryKeys;
  // The folder that keeps the highest sequence accepted per partner's node list and package and
  // the partner's adopted key statement, so that nothing goes back and a revoked key stays
  // revoked. With trusted keys it must be set: without it every signed manifest is refused.
  std::string sequenceStateFolder;
  // A PEM bundle of certificate authorities that https peers (manifest host, geolocation,
  // analytics, nodes) are checked against instead of the system's store; empty: the system's
  // store. Certificates are always checked.
  std::string caFile;

  // How many chunk requests may be in flight at once on one node host, and in all (every
  // transfer of the engine together). A request holds a transfer pool thread for its life, so
  // the pool has requestsInFlight threads beside transferThreads for the works that compute.
  // The time-outs and low-speed limits share their base speeds among requestsInFlight requests.
  int32_t requestsPerNode;
  int32_t requestsInFlight;
  // A chunk request that receives no byte for this long is ended and its chunk goes on from
  // another node (seconds; 0: never).
  int32_t requestStallSeconds;
  // A chunk request running at less than 1 / lagFactor of what one request of the best node gets
  // now, after its first quarter of lagMs, is ended once it has stayed behind for a share of
  // lagMs (the further behind, the smaller), and its chunk goes on from a faster node
  // (lagFactor 0: never).
  int32_t lagFactor;
  int32_t lagMs;
  // At a download's end, when every chunk is verified or has a request in flight, a chunk
  // request that lags as above keeps running while a node with room fetches the rest of its
  // chunk into memory (at most a few chunks' worth engine-wide, one racer per chunk); whichever
  // finishes first gives the chunk its bytes, and the other is ended. Off: the lagging request
  // is ended and its chunk goes on from the faster node.
  bool endGameRacing;
  // Which chooser picks the nodes: "proportional-gambling" (the default) or "expected-finish".
  std::string optimizer;
};

}  // namespace kiv
