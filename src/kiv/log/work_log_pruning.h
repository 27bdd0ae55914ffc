// Keeping the logs folder bounded: one work log is written per engine run and none is ever
// reopened, so the older ones are removed when a run opens its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

// How much of the work logs a folder keeps: at most this many runs' logs and at most this many
// bytes of them, whichever limit is reached first. 0 leaves that limit out.
struct WorkLogLimits {
  uint32_t runs = 0;
  uint64_t bytes = 0;
};

// Where a work log's name places it among the runs: the UTC time it was opened, then the counter
// of the runs opened in the same second. Nothing for a name LogFileName does not produce.
struct WorkLogOrder {
  std::time_t utc = 0;
  uint32_t counter = 0;

  auto operator<=>(const WorkLogOrder&) const = default;
};
std::optional<WorkLogOrder> ParseLogFileName(const std::string& name);

struct WorkLogPruning {
  std::vector<std::filesystem::path> removed;
  // One line per log that should have gone and did not: its path and why.
  std::vector<std::string> failures;
};

// Removes the oldest work logs of folder until what is left is within the limits. Only plain
// files whose names are work log names are counted or removed; current (the name of the log this
// run has just opened) is always kept and counts towards both limits. The logs are ordered by
// the time in their names, newest first; the newest ones that fit are kept, and everything older
// than the first that does not fit goes. Never throws.
WorkLogPruning PruneWorkLogs(const std::filesystem::path& folder, const std::string& current,
                             const WorkLogLimits& limits);

}  // namespace kiv
