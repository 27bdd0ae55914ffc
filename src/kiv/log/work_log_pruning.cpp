// Pruning the logs folder, newest logs first.
#include "kiv/log/work_log_pruning.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "kiv/log/log_file_name.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// The decimal number of text[at, at + digits), or nothing when any of it is not a digit.
std::optional<uint64_t> Digits(const std::string& text, size_t at, size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return value;
}

struct LogFile {
  fs::path path;
  WorkLogOrder order;
  uint64_t bytes = 0;
};

}  // namespace

std::optional<WorkLogOrder> ParseLogFileName(const std::string& name) {
  // "Log.YYYY.MM.DD.hh.mm.ss.txt", then ".N" for a counter above 0.
  constexpr size_t kBaseLength = 27;
  if (name.size() < kBaseLength || name.compare(0, 4, "Log.") != 0) return std::nullopt;
  const auto year = Digits(name, 4, 4), month = Digits(name, 9, 2), day = Digits(name, 12, 2),
             hour = Digits(name, 15, 2), minute = Digits(name, 18, 2), second = Digits(name, 21, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::tm parts{};
  parts.tm_year = static_cast<int>(*year) - 1900;
  parts.tm_mon = static_cast<int>(*month) - 1;
  parts.tm_mday = static_cast<int>(*day);
  parts.tm_hour = static_cast<int>(*hour);
  parts.tm_min = static_cast<int>(*minute);
  parts.tm_sec = static_cast<int>(*second);
  WorkLogOrder order;
  order.utc = timegm(&parts);
  if (name.size() > kBaseLength) {
    const size_t digits = name.size() - kBaseLength - 1;
    if (name[kBaseLength] != '.' || digits == 0 || digits > 10) return std::nullopt;
    const auto counter = Digits(name, kBaseLength + 1, digits);
    if (!counter || *counter > UINT32_MAX) return std::nullopt;
    order.counter = static_cast<uint32_t>(*counter);
  }
  // Only a name the log itself would write: this also rules out impossible dates (timegm moves
  // them to a real one), a zero counter and leading zeros.
  if (LogFileName(order.utc, order.counter) != name) return std::nullopt;
  return order;
}

WorkLogPruning PruneWorkLogs(const fs::path& folder, const std::string& current,
                             const WorkLogLimits& limits) {
  WorkLogPruning pruning;
  if (limits.runs == 0 && limits.bytes == 0) return pruning;
  try {
    uint64_t keptBytes = 0;
    std::vector<LogFile> logs;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const std::optional<WorkLogOrder> order = ParseLogFileName(name);
      if (!order) continue;
      std::error_code fileError;
      // A link or a folder under a log's name is not a log this engine wrote.
      if (!fs::is_regular_file(it->symlink_status(fileError)) || fileError) continue;
      const uint64_t bytes = it->file_size(fileError);
      if (fileError) continue;
      if (name == current) {
        keptBytes = bytes;
        continue;
      }
      logs.push_back(LogFile{it->path(), *order, bytes});
    }
    if (ec) {
      pruning.failures.push_back("cannot list " + folder.string() + ": " + ec.message());
      return pruning;
    }
    std::sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) {
      return a.order != b.order ? a.order > b.order : a.path > b.path;
    });
    // The current log is the first run kept.
    uint64_t keptRuns = 1;
    bool full = false;
    for (const LogFile& log : logs) {
      full = full || (limits.runs != 0 && keptRuns >= limits.runs) ||
             (limits.bytes != 0 && log.bytes > limits.bytes - std::min(keptBytes, limits.bytes));
      if (!full) {
        ++keptRuns;
        keptBytes += log.bytes;
        continue;
      }
      std::error_code removeError;
      fs::remove(log.path, removeError);
      if (removeError && removeError != std::errc::no_such_file_or_directory) {
        pruning.failures.push_back("cannot remove " + log.path.string() + ": " +
                                   removeError.message());
      } else {
        pruning.removed.push_back(log.path);
      }
    }
  } catch (const std::exception& e) {
    // Out of memory while collecting names: the logs stay as they are this time.
    pruning.failures.push_back("pruning " + folder.string() + " stopped: " + e.what());
  }
  return pruning;
}

}  // namespace kiv
