// The engine options of the kiv command line applied to the engine's settings, and the folder
// of the trust state.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kiv/settings/engine_settings.h"
#include "options.h"

namespace kiv::cli {

void EngineOptions::ApplyTo(EngineSettings& settings) const {
  if (manifestHost) settings.manifestHost = *manifestHost;
  if (geolocationUrl) settings.geolocationUrl = *geolocationUrl;
  if (analyticsTransfersUrl) settings.analyticsTransfersUrl = *analyticsTransfersUrl;
  if (analyticsEventsUrl) settings.analyticsEventsUrl = *analyticsEventsUrl;
  if (logLevel) settings.logLevel = *logLevel;
  if (threads) {
    settings.transferThreads = *threads;
    settings.maxRunningWorks = *threads;
    settings.parallelCapacity = *threads;
  }
  if (sync) settings.syncFiles = true;
  settings.optimizer = optimizer;
  if (requestsPerNode) settings.requestsPerNode = *requestsPerNode;
  if (requestsInFlight) settings.requestsInFlight = *requestsInFlight;
  if (requestStallSeconds) settings.requestStallSeconds = *requestStallSeconds;
  if (manifestFetchBudgetSeconds) settings.manifestFetchBudgetSeconds = *manifestFetchBudgetSeconds;
  if (caFile) settings.caFile = *caFile;
  if (logRunsKept) settings.logRunsKept = static_cast<uint32_t>(*logRunsKept);
  if (logBytesKept) settings.logBytesKept = static_cast<uint64_t>(*logBytesKept);
  if (!trustedKeys.empty()) {
    settings.trustedKeys = trustedKeys;
    settings.recoveryKeys = recoveryKeys;
    settings.sequenceStateFolder = stateFolder ? *stateFolder : DefaultStateFolder();
  }
}

std::string DefaultStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state && std::filesystem::path(state).is_absolute()) {
    return (std::filesystem::path(state) / "kiv").string();
  }
  const char* home = std::getenv("HOME");
  if (home && *home) return (std::filesystem::path(home) / ".local" / "state" / "kiv").string();
  // No HOME (a service, a cron job, env -i): the user's home from the password database, so that
  // the accepted sequences are kept all the same.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return (std::filesystem::path(found->pw_dir) / ".local" / "state" / "kiv").string();
  }
  return {};
}

}  // namespace kiv::cli
