// Pruning the logs folder: which logs are kept under the run and byte limits, in what order runs
// count as newer, that nothing but a work log is ever removed, and that the run's own new log
// survives; also the pruning a log manager does when it opens its log.
#include "kiv/log/work_log_pruning.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/log/json_work_log_manager.h"
#include "kiv/log/log_file_name.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// 2014-04-03 16:43:00 UTC.
constexpr std::time_t kNow = 1396543380;

// The work log name of the run opened `minutesAgo` before kNow (same-second counter optional).
std::string Log(int minutesAgo, uint32_t counter = 0) {
  return LogFileName(kNow - minutesAgo * 60, counter);
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "kiv-prune-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

struct Entry {
  std::string name;
  uint64_t bytes = 0;
};

struct PruneCase {
  const char* label;
  // Created in this order, each with a modification time older than the one before, so that an
  // order taken from the times on disk is the reverse of the one in the names.
  std::vector<Entry> entries;
  std::string current;
  WorkLogLimits limits;
  std::set<std::string> kept;
};

std::vector<PruneCase> Cases() {
  return {
      {"newest runs are kept, by the time in their names",
       {{Log(50), 1}, {Log(40), 1}, {Log(30), 1}, {Log(20), 1}, {Log(10), 1}, {Log(0), 0}},
       Log(0),
       {3, 0},
       {Log(0), Log(10), Log(20)}},
      {"the run's own log counts as one of the runs",
       {{Log(20), 1}, {Log(10), 1}, {Log(0), 0}},
       Log(0),
       {1, 0},
       {Log(0)}},
      {"runs in the same second are ordered by their counter as a number",
       {{Log(1), 1}, {Log(1, 2), 1}, {Log(1, 10), 1}, {Log(0), 0}},
       Log(0),
       {3, 0},
       {Log(0), Log(1, 10), Log(1, 2)}},
      {"the byte limit keeps the newest logs that fit, the run's own log counted",
       {{Log(30), 10}, {Log(20), 10}, {Log(10), 10}, {Log(0), 6}},
       Log(0),
       {50, 25},
       {Log(0), Log(10)}},
      {"nothing older than a log that does not fit is kept, even a small one",
       {{Log(30), 2}, {Log(20), 40}, {Log(10), 5}, {Log(0), 0}},
       Log(0),
       {50, 30},
       {Log(0), Log(10)}},
      {"the run limit applies when it is the smaller",
       {{Log(30), 1}, {Log(20), 1}, {Log(10), 1}, {Log(0), 0}},
       Log(0),
       {2, 1000},
       {Log(0), Log(10)}},
      {"the run's own log stays when it alone passes the byte limit",
       {{Log(10), 1}, {Log(0), 100}},
       Log(0),
       {50, 50},
       {Log(0)}},
      {"no limits keep everything",
       {{Log(20), 1000}, {Log(10), 1000}, {Log(0), 0}},
       Log(0),
       {0, 0},
       {Log(0), Log(10), Log(20)}},
      {"files that are not work logs are never counted or removed",
       {{"notes.txt", 5000},
        {"log.2014.04.03.16.00.00.txt", 5000},
        {Log(60) + ".bak", 5000},
        {Log(60) + ".0", 5000},
        {Log(60) + ".01", 5000},
        {"Log.2014.13.03.16.00.00.txt", 5000},
        {"Log.2014.02.30.16.00.00.txt", 5000},
        {Log(30), 1},
        {Log(0), 0}},
       Log(0),
       {1, 10},
       {Log(0), "notes.txt", "log.2014.04.03.16.00.00.txt", Log(60) + ".bak", Log(60) + ".0",
        Log(60) + ".01", "Log.2014.13.03.16.00.00.txt", "Log.2014.02.30.16.00.00.txt"}},
  };
}

TEST(WorkLogPruningTest, KeepsTheNewestLogsWithinTheLimits) {
  for (const PruneCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    Scratch scratch;
    const auto base = fs::file_time_type::clock::now();
    int age = 0;
    for (const Entry& entry : c.entries) {
      const fs::path path = scratch.Path() / entry.name;
      std::ofstream(path, std::ios::binary) << std::string(entry.bytes, 'x');
      fs::last_write_time(path, base - std::chrono::hours(++age));
    }
    const WorkLogPruning pruning = PruneWorkLogs(scratch.Path(), c.current, c.limits);
    EXPECT_EQ(Names(scratch.Path()), c.kept);
    EXPECT_TRUE(pruning.failures.empty());
    EXPECT_EQ(pruning.removed.size(), c.entries.size() - c.kept.size());
  }
}

// A folder or a link under a log's name is not a log this engine wrote, and neither goes; the file
// a link points to stays too.
TEST(WorkLogPruningTest, LeavesFoldersAndLinksUnderLogNames) {
  Scratch scratch;
  fs::create_directories(scratch.Path() / Log(30) / "inside");
  std::ofstream(scratch.Path() / "target") << "kept";
  fs::create_symlink(scratch.Path() / "target", scratch.Path() / Log(20));
  std::ofstream(scratch.Path() / Log(10)) << "old";
  std::ofstream(scratch.Path() / Log(0)) << "";
  const WorkLogPruning pruning = PruneWorkLogs(scratch.Path(), Log(0), {1, 0});
  EXPECT_EQ(Names(scratch.Path()), (std::set<std::string>{Log(0), Log(20), Log(30), "target"}));
  EXPECT_EQ(pruning.removed, std::vector<fs::path>{scratch.Path() / Log(10)});
}

TEST(WorkLogPruningTest, ParsesExactlyTheNamesTheLogWrites) {
  for (const auto& [utc, counter] : std::vector<std::pair<std::time_t, uint32_t>>{
           {kNow, 0}, {kNow, 1}, {kNow, 4294967295u}, {0, 7}, {253402300799, 0}}) {
    const auto order = ParseLogFileName(LogFileName(utc, counter));
    ASSERT_TRUE(order) << LogFileName(utc, counter);
    EXPECT_EQ(order->utc, utc);
    EXPECT_EQ(order->counter, counter);
  }
  for (const char* name :
       {"Log.2014.04.03.16.43.00.txt.", "Log.2014.04.03.16.43.00.txt.1x",
        "Log.2014.4.03.16.43.00.txt", "Log.2014.04.03.16.43.60.txt",
        "Log.2014.04.03.16.43.00.txt.99999999999", "Log.2014.04.03.16.43.00.log"}) {
    EXPECT_FALSE(ParseLogFileName(name)) << name;
  }
}

// The platform file system with its temporary folder moved into the test's own folder.
class TestFilesystem : public file::posix::FilesystemImpl {
 public:
  explicit TestFilesystem(fs::path temp) : temp_(std::move(temp)) {}
  Path TempFolder() override { return temp_; }

 private:
  fs::path temp_;
};

// Opening the run's log prunes its folder: the older logs beyond the limit go, the new log and
// whatever else is in the folder stay. Until a line is written nothing is touched.
TEST(WorkLogPruningTest, OpeningTheRunsLogPrunesItsFolder) {
  Scratch scratch;
  TestFilesystem filesystem(scratch.Path());
  const fs::path logs = scratch.Path() / "logs";
  fs::create_directories(logs);
  for (int minutes : {30, 20, 10}) std::ofstream(logs / Log(minutes)) << "old run\n";
  std::ofstream(logs / "readme.txt") << "mine\n";
  JsonWorkLogManager manager(-9, "logs", &filesystem, WorkLogLimits{2, 0}, [] { return kNow; });
  EXPECT_EQ(Names(logs).size(), 4u);
  ASSERT_EQ(manager.GetPath(), (logs / Log(0)).string());
  EXPECT_EQ(Names(logs), (std::set<std::string>{Log(0), Log(10), "readme.txt"}));
}

}  // namespace
}  // namespace kiv
