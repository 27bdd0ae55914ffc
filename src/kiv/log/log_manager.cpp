// Opening and appending to the work log. Lines are serialised by the manager's mutex so they
// never interleave.
#include "kiv/log/log_manager.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <limits>

#include "kiv/analytics/json_form.h"
#include "kiv/file/exceptions.h"
#include "kiv/file/filesystem.h"
#include "kiv/log/log_file_name.h"

namespace kiv {
namespace {

// A folder where every name is "in use" (for instance one that collects a directory of that
// name each run) must not spin forever.
constexpr uint32_t kMaxNameAttempts = 1000;

std::time_t SystemNow() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

void WriteAll(file::SharedFile& file, const std::string& text) {
  if (text.empty()) return;
  // One write per line; a short write is not repeated (the line is cut, the log goes on).
  file.Write(text.data(), static_cast<uint32_t>(std::min<std::size_t>(
                              text.size(), std::numeric_limits<uint32_t>::max())));
}

}  // namespace

LogManager::LogManager(int32_t level, std::string logsFolder, file::Filesystem* filesystem,
                       Clock clock)
    : LogManager(level, std::move(logsFolder), filesystem, WorkLogLimits{}, std::move(clock)) {}

LogManager::LogManager(int32_t level, std::string logsFolder, file::Filesystem* filesystem,
                       WorkLogLimits limits, Clock clock)
    : EventManager(kThreads, kBatchDelay),
      level_(level),
      logsFolder_(std::move(logsFolder)),
      filesystem_(filesystem),
      clock_(clock ? std::move(clock) : Clock(SystemNow)),
      limits_(limits) {}

LogManager::~LogManager() = default;

std::shared_ptr<file::SharedFile> LogManager::OpenLogFile() {
  const std::filesystem::path folder = filesystem_->TempFolder();
  // Without a temporary folder the relative logs folder would land wherever the process runs.
  if (folder.empty()) return nullptr;
  for (uint32_t counter = 0; counter < kMaxNameAttempts; ++counter) {
    const std::filesystem::path name =
        std::filesystem::path(logsFolder_) / LogFileName(clock_(), counter);
    try {
      auto file = filesystem_->OpenSharedFile(folder, name, file::OpenMode::CreateNew, false, 0,
                                              std::numeric_limits<uint64_t>::max());
      path_ = (folder / name).string();
      // The new log exists now, so it is never taken for an old one.
      const WorkLogPruning pruning =
          PruneWorkLogs((folder / name).parent_path(), name.filename().string(), limits_);
      try {
        for (const std::string& failure : pruning.failures) {
          boost::property_tree::ptree tree;
          tree.put("name", std::string("WorkLogNotPruned"));
          tree.put("what", failure);
          WriteAll(*file, LogLinePrefix(clock_()) + ToJson(tree));
        }
      } catch (const std::exception&) {
        // The new log cannot take the note; it is still this run's log, and the next line will
        // meet the same failure, which drops that line as WriteLine drops any.
      }
      return file;
    } catch (const file::InUseException&) {
      // Another run opened a log in the same second: try the next suffix.
    }
  }
  return nullptr;
}

void LogManager::WriteLine(int32_t flags, const std::string& text) {
  try {
    std::lock_guard lock(mutex_);
    if ((level_ & flags) == 0) return;
    if (!file_) file_ = OpenLogFile();
    if (!file_) return;
    // The prefix and the text in one write: a line costs one system call.
    std::string line = LogLinePrefix(clock_());
    line += text;
    WriteAll(*file_, line);
  } catch (...) {
    // Logging never fails its caller; the line is lost.
  }
}

std::string LogManager::GetPath() {
  try {
    std::lock_guard lock(mutex_);
    if (!file_ && level_ != 0) file_ = OpenLogFile();
    return file_ ? path_ : std::string();
  } catch (...) {
    // Logging never fails its caller: a log that cannot be opened has no path.
    return std::string();
  }
}

}  // namespace kiv
