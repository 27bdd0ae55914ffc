// The work log on real files in a temporary folder: line format, file naming on collisions,
// the level filter with the flags of completions and retries, lazy opening, failures that
// never reach the caller, and the drain on destruction.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kiv/analytics/track_event_work.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/log/json_log_event_work.h"
#include "kiv/log/json_work_log_manager.h"
#include "kiv/log/set_up_on_complete_work.h"
#include "kiv/log/set_up_on_retry_work.h"
#include "kiv/work/asio_work_manager.h"
#include "kiv/work/work_complete_callback.h"
#include "kiv/work/work_exception_data.h"
#include "kiv/work/work_status.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using boost::property_tree::ptree;

// 2014-04-03 16:43:00 UTC.
constexpr std::time_t kNow = 1396543380;
// Every written line starts with the injected clock time in brackets, followed by one space.
const char kPrefix[] = "[2014-04-03 16:43:00] ";
// The file name is built from the same fixed time. A second manager opened in that second gets
// ".1", then ".2", appended.
const char kFileName[] = "Log.2014.04.03.16.43.00.txt";

// The platform file system with its temporary folder moved into the test's own folder.
class TestFilesystem : public file::posix::FilesystemImpl {
 public:
  explicit TestFilesystem(fs::path temp) : temp_(std::move(temp)) {}
  // The manager's relative "logs" folder is resolved under this path, which is why the tests read
  // temp_ / "logs".
  Path TempFolder() override { return temp_; }

 private:
  fs::path temp_;
};

// A work that describes itself with a name and, when given, an "important" text.
class ProbeWork : public SimpleWork {
 public:
  explicit ProbeWork(std::string important = "", bool throwOnDescribe = false)
      : important_(std::move(important)), throwOnDescribe_(throwOnDescribe) {}
  // Runs and succeeds at once, so only its description and the status it is reported with matter.
  WorkStatus ExecuteTask() override { return WorkStatus(WorkResult::Success); }
  void Interrupt() override {}
  // The throwing branch comes first, so a failing probe puts nothing into the tree.
  void Describe(ptree& tree) const override {
    if (throwOnDescribe_) throw std::runtime_error("cannot describe");
    tree.put("name", "ProbeWork");
    // Leaving "important" out makes the work a plain one, which picks different level flags.
    if (!important_.empty()) tree.put("important", important_);
  }

 private:
  std::string important_;
  bool throwOnDescribe_;
};

std::string ReadFile(const fs::path& path) {
  // Binary mode returns the bytes exactly as written, so the tests can compare whole files
  // including the trailing newlines.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class WorkLogManagerTest : public ::testing::Test {
 protected:
  WorkLogManagerTest() {
    // mkdtemp replaces the trailing XXXXXX in place and creates a unique folder, so tests never
    // share log files.
    std::string pattern = (fs::temp_directory_path() / "kiv-log-XXXXXX").string();
    // The fixture cannot work without its folder, so failure is thrown instead of going on with an
    // unset path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    temp_ = pattern;
    filesystem_ = std::make_unique<TestFilesystem>(temp_);
  }
  // Removes the folder with every log the test produced.
  ~WorkLogManagerTest() override { fs::remove_all(temp_); }

  std::unique_ptr<JsonWorkLogManager> MakeManager(int32_t level,
                                                  const std::string& folder = "logs") {
    // The clock always returns kNow, which fixes both the file name and the line prefix. The level
    // is a bit mask: 1 transfer events, 2 failed completions, 4 retries, 8 ordinary completions,
    // 16 important works, as the level cases show.
    return std::make_unique<JsonWorkLogManager>(level, folder, filesystem_.get(),
                                                [] { return kNow; });
  }

  // The names in the logs folder, sorted; empty when the folder does not exist.
  std::vector<std::string> LogFiles() const {
    // Sorted, because directory iteration order is unspecified.
    std::vector<std::string> names;
    // A missing folder is a valid answer, since the manager only creates it when it writes its
    // first line.
    if (!fs::exists(temp_ / "logs")) return names;
    for (const auto& entry : fs::directory_iterator(temp_ / "logs")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string LogText(const std::string& name = kFileName) const {
    return ReadFile(temp_ / "logs" / name);
  }

  static void PostTransferEvent(LogManager& manager, const std::string& name,
                                const std::string& transferId) {
    // The event goes out through the manager's own queue, like the events the transfer posts.
    auto event = manager.CreateEvent(LogManager::kTransferEvent);
    event->GetParams().put("event", name);
    event->GetParams().put("params.transferId", transferId);
    // Boost's JSON writer escapes "/" as "\/", which is why the expected lines show
    // Corvan\/Update.
    event->GetParams().put("params.packageId", "Corvan/Update");
    manager.PostEvent(event);
  }

  fs::path temp_;
  std::unique_ptr<TestFilesystem> filesystem_;
};

TEST_F(WorkLogManagerTest, WritesOneJsonLinePerEvent) {
  {
    // -9 is ~8: every bit except ordinary completions.
    auto manager = MakeManager(-9);
    EXPECT_TRUE(LogFiles().empty());  // opened lazily, at the first line
    // The event is only queued here. The end of the block destroys the manager, which drains the
    // queue before the file is read.
    PostTransferEvent(*manager, "Start", "0123abcd");
  }
  EXPECT_EQ(LogFiles(), std::vector<std::string>{kFileName});
  EXPECT_EQ(LogText(), std::string(kPrefix) +
                           "{\"event\":\"Start\",\"params\":{\"transferId\":\"0123abcd\","
                           "\"packageId\":\"Corvan\\/Update\"}}\n");
}

// Each manager is reset before the next one posts. Writing runs on the manager's threads, and the
// reset makes sure one file exists before the next manager chooses a name, so the counter order
// matches the run order.
TEST_F(WorkLogManagerTest, RunsInTheSameSecondWriteSeparateFiles) {
  auto first = MakeManager(-9);
  auto second = MakeManager(-9);
  auto third = MakeManager(-9);
  PostTransferEvent(*first, "Initialize", "first");
  first.reset();
  PostTransferEvent(*second, "Initialize", "second");
  second.reset();
  PostTransferEvent(*third, "Initialize", "third");
  third.reset();
  const std::string name = kFileName;
  EXPECT_EQ(LogFiles(), (std::vector<std::string>{name, name + ".1", name + ".2"}));
  struct Case {
    std::string file;
    std::string id;
  };
  for (const auto& c :
       {Case{name, "first"}, Case{name + ".1", "second"}, Case{name + ".2", "third"}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(LogText(c.file), std::string(kPrefix) +
                                   "{\"event\":\"Initialize\",\"params\":{"
                                   "\"transferId\":\"" +
                                   c.id + "\",\"packageId\":\"Corvan\\/Update\"}}\n");
  }
}

// Each run's manager names the file it writes (the client shows it beside a failure, which may
// come before the manager's threads wrote any line), and its lines go to that file.
TEST_F(WorkLogManagerTest, EachRunNamesItsOwnFile) {
  auto first = MakeManager(-9);
  auto second = MakeManager(-9);
  const std::string name = kFileName;
  // GetPath settles this manager's name before either manager has written, so first keeps the base
  // name even though second writes first.
  EXPECT_EQ(first->GetPath(), (temp_ / "logs" / name).string());
  second->WriteLine(LogManager::kTransferEvent, "{\"run\":2}\n");
  first->WriteLine(LogManager::kTransferEvent, "{\"run\":1}\n");
  // The base name is already taken by first, so second gets ".1".
  EXPECT_EQ(second->GetPath(), (temp_ / "logs" / (name + ".1")).string());
  EXPECT_EQ(ReadFile(first->GetPath()), std::string(kPrefix) + "{\"run\":1}\n");
  EXPECT_EQ(ReadFile(second->GetPath()), std::string(kPrefix) + "{\"run\":2}\n");
  // A level that writes nothing opens no file and names none.
  auto silent = MakeManager(0);
  // Level 0 selects no kind of line, so this line is dropped before any file is chosen.
  silent->WriteLine(LogManager::kTransferEvent, "{}\n");
  EXPECT_EQ(silent->GetPath(), "");
  // No file was created for the silent manager either.
  EXPECT_FALSE(std::filesystem::exists(temp_ / "logs" / (name + ".2")));
}

// Completion flags add 16 for an important work to 2 for a fatal or retryable result, or to 8 for
// any other result: important fatal gives 16 | 2 = 18, plain success gives 8. Failure and
// Interrupted count as ordinary, not as failures. Retries give 4, plus 16 when important.
TEST_F(WorkLogManagerTest, FlagsOfCompletionsAndRetries) {
  struct Case {
    const char* name;
    bool important;
    WorkResult result;
    int32_t completion;
    int32_t retry;
  };
  const Case kCases[] = {
      {"important fatal", true, WorkResult::FatalError, 18, 20},
      {"important retryable", true, WorkResult::RetryableError, 18, 20},
      {"important success", true, WorkResult::Success, 24, 20},
      {"important failure", true, WorkResult::Failure, 24, 20},
      {"important interrupted", true, WorkResult::Interrupted, 24, 20},
      {"plain fatal", false, WorkResult::FatalError, 2, 4},
      {"plain retryable", false, WorkResult::RetryableError, 2, 4},
      {"plain success", false, WorkResult::Success, 8, 4},
      {"plain failure", false, WorkResult::Failure, 8, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetUpOnCompleteWork::CompletionFlags(c.important, c.result), c.completion);
    EXPECT_EQ(SetUpOnRetryWork::RetryFlags(c.important), c.retry);
  }
}

// Which reports of which works reach the file, level by level, and what their lines say.
TEST_F(WorkLogManagerTest, LevelSelectsTheKindsWritten) {
  // Boost writes every value as a string, so results and flags appear quoted.
  const std::string completeImportantFatal =
      "{\"event\":\"OnWorkComplete\",\"params\":{\"name\":\"ProbeWork\",\"important\":\"true\","
      "\"workStatus\":{\"result\":\"4\",\"retry\":\"false\"}}}\n";
  const std::string completePlainSuccess =
      "{\"event\":\"OnWorkComplete\",\"params\":{\"name\":\"ProbeWork\","
      "\"workStatus\":{\"result\":\"0\",\"retry\":\"false\"}}}\n";
  const std::string completeImportantSuccess =
      "{\"event\":\"OnWorkComplete\",\"params\":{\"name\":\"ProbeWork\",\"important\":\"1\","
      "\"workStatus\":{\"result\":\"0\",\"retry\":\"false\"}}}\n";
  const std::string retryPlain =
      "{\"event\":\"OnSimpleWorkRetry\",\"params\":{\"name\":\"ProbeWork\","
      "\"workStatus\":{\"result\":\"3\",\"retry\":\"true\"}}}\n";
  const std::string transfer =
      "{\"event\":\"Start\",\"params\":{\"transferId\":\"t\",\"packageId\":\"Corvan\\/Update\"}}\n";

  struct Case {
    const char* name;
    int32_t level;
    std::vector<std::string> lines;  // in any order; empty: no file at all
  };
  // The expectations match writing a line when its flags share a bit with the level. At -9 the
  // important success (24) keeps bit 16, while the plain success (8) has no bit in common with -9
  // and is dropped.
  const std::vector<Case> kCases = {
      {"default: all but ordinary completions",
       -9,
       {completeImportantFatal, completeImportantSuccess, retryPlain, transfer}},
      {"everything (-1)",
       -1,
       {completeImportantFatal, completePlainSuccess, completeImportantSuccess, retryPlain,
        transfer}},
      {"everything (31)",
       31,
       {completeImportantFatal, completePlainSuccess, completeImportantSuccess, retryPlain,
        transfer}},
      {"nothing", 0, {}},
      {"transfer events only", 1, {transfer}},
      {"failed completions only", 2, {completeImportantFatal}},
      {"retries only", 4, {retryPlain}},
      {"ordinary completions only", 8, {completePlainSuccess, completeImportantSuccess}},
      {"important only", 16, {completeImportantFatal, completeImportantSuccess}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a logs folder, so it writes to the base file name and never to a
    // ".1" file.
    fs::remove_all(temp_ / "logs");
    {
      auto manager = MakeManager(c.level);
      manager->OnWorkComplete(std::make_shared<ProbeWork>("true"),
                              WorkStatus(WorkResult::FatalError));
      manager->OnWorkComplete(std::make_shared<ProbeWork>(), WorkStatus(WorkResult::Success));
      // "1" counts as important, just like "true".
      manager->OnWorkComplete(std::make_shared<ProbeWork>("1"), WorkStatus(WorkResult::Success));
      // Not a true value: an ordinary completion.
      manager->OnWorkComplete(std::make_shared<ProbeWork>("yes"), WorkStatus(WorkResult::Success));
      WorkStatus retry(WorkResult::RetryableError);
      retry.retry = true;
      manager->OnSimpleWorkRetry(std::make_shared<ProbeWork>(), retry);
      PostTransferEvent(*manager, "Start", "t");
    }
    if (c.lines.empty()) {
      EXPECT_TRUE(LogFiles().empty());
      EXPECT_FALSE(fs::exists(temp_ / "logs"));
      continue;
    }
    // ASSERT because the comparison below needs the file.
    ASSERT_EQ(LogFiles(), std::vector<std::string>{kFileName});
    std::vector<std::string> expected;
    for (const auto& line : c.lines) expected.push_back(kPrefix + line);
    // The "yes" work is an ordinary completion: level 8 and -1 write it too.
    if (c.level & 8) {
      expected.push_back(std::string(kPrefix) +
                         "{\"event\":\"OnWorkComplete\",\"params\":{\"name\":\"ProbeWork\","
                         "\"important\":\"yes\",\"workStatus\":{\"result\":\"0\",\"retry\":"
                         "\"false\"}}}\n");
    }
    std::vector<std::string> actual;
    std::istringstream text(LogText());
    // getline drops the newline, so it is added back to match the expected lines.
    for (std::string line; std::getline(text, line);) actual.push_back(line + "\n");
    // Both sides are sorted because the manager writes on more than one thread and its line order
    // is not fixed.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
  }
}

// A logs folder that cannot be created costs the caller nothing: events still succeed, and
// the first line after the obstacle is gone opens the file.
TEST_F(WorkLogManagerTest, UnwritableFolderDropsLinesAndRecovers) {
  // A regular file named "logs" makes creating the folder fail.
  std::ofstream(temp_ / "logs") << "a file where the folder should be";
  struct Recorder : WorkCompleteCallback {
    // Records each result under the lock and notifies after releasing it, so the woken waiter can
    // take the lock at once.
    void OnWorkComplete(const std::shared_ptr<Work>&, const WorkStatus& status) override {
      {
        std::lock_guard lock(mutex);
        results.push_back(status.result);
      }
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WorkResult> results;
  } recorder;
  auto manager = MakeManager(-1);
  for (int i = 0; i < 3; ++i) {
    auto event = manager->CreateEvent(LogManager::kTransferEvent);
    event->GetParams().put("event", "Lost" + std::to_string(i));
    // The callback tells the test when each event's work has finished, even though its line was
    // dropped.
    event->AddCompleteCallback(&recorder);
    manager->PostEvent(event);
  }
  // A line written on the caller's thread fails just as quietly.
  EXPECT_NO_THROW(manager->WriteLine(LogManager::kTransferEvent, "{}\n"));
  manager->OnWorkComplete(std::make_shared<ProbeWork>(), WorkStatus(WorkResult::FatalError));
  // The set-up and event works run on the pool; wait (bounded) for the three events to be done.
  {
    std::unique_lock lock(recorder.mutex);
    // The wait is bounded so that a hang fails the test instead of blocking it, and the message
    // says how many events got through.
    ASSERT_TRUE(recorder.changed.wait_for(lock, std::chrono::seconds(20),
                                          [&] { return recorder.results.size() == 3; }))
        << recorder.results.size() << " of 3 events done";
    // Events whose line could not be written still report Success to their callbacks.
    EXPECT_EQ(recorder.results, std::vector<WorkResult>(3, WorkResult::Success));
  }
  // Once the obstacle is gone, the next write can create the folder and open the file.
  fs::remove(temp_ / "logs");
  manager->WriteLine(LogManager::kTransferEvent, "{\"event\":\"Kept\"}\n");
  // Destruction drains the queue before the file is listed.
  manager.reset();
  const auto files = LogFiles();
  // Exactly one file means none was left over from the failed attempts.
  ASSERT_EQ(files.size(), 1u);
  // Only lines written after the folder could be made are there.
  const std::string text = LogText(files[0]);
  EXPECT_EQ(text.find("Lost"), std::string::npos);
  EXPECT_NE(text.find(std::string(kPrefix) + "{\"event\":\"Kept\"}\n"), std::string::npos);
}

TEST_F(WorkLogManagerTest, SetUpWorkReportsADescriptionThatThrows) {
  auto manager = MakeManager(-1);
  // The set-up work runs on the test thread here, so the exception from Describe can be seen in
  // the status. It becomes FatalError with a WorkExceptionData attached.
  const WorkStatus status =
      SetUpOnCompleteWork(manager.get(), std::make_shared<ProbeWork>("", true),
                          WorkStatus(WorkResult::Success))
          .ExecuteTask();
  EXPECT_EQ(status.result, WorkResult::FatalError);
  EXPECT_NE(std::dynamic_pointer_cast<WorkExceptionData>(status.data), nullptr);
  const WorkStatus retry = SetUpOnRetryWork(manager.get(), std::make_shared<ProbeWork>("", true),
                                            WorkStatus(WorkResult::RetryableError))
                               .ExecuteTask();
  EXPECT_EQ(retry.result, WorkResult::FatalError);
  // Through the observer the failure stays inside the log: nothing written, nothing thrown.
  EXPECT_NO_THROW(manager->OnWorkComplete(std::make_shared<ProbeWork>("", true),
                                          WorkStatus(WorkResult::FatalError)));
  manager.reset();
  // The failed description left no line, so no file was opened.
  EXPECT_TRUE(LogFiles().empty());
}

// A work that is never important: its ordinary completion is not even described unless the
// level writes ordinary completions; a failure of it is described and written at any level
// that writes failures.
TEST_F(WorkLogManagerTest, ANeverImportantWorkIsDescribedOnlyWhenItsLineCanBeWritten) {
  struct QuietWork : ProbeWork {
    explicit QuietWork(std::atomic<int>& described) : described_(described) {}
    // Without the chance of being important, the completion flags are known before describing. A
    // success is only 8, so levels without bit 8 skip Describe completely.
    bool CanBeImportant() const override { return false; }
    void Describe(ptree& tree) const override {
      // Counted atomically, because Describe can run on the manager's threads.
      ++described_;
      tree.put("name", "QuietWork");
    }
    std::atomic<int>& described_;
  };
  struct Case {
    const char* name;
    int32_t level;
    WorkResult result;
    int described;
    bool written;
  };
  const Case kCases[] = {
      {"default level, success", -9, WorkResult::Success, 0, false},
      {"important only, success", 16, WorkResult::Success, 0, false},
      {"default level, fatal error", -9, WorkResult::FatalError, 1, true},
      {"default level, retryable error", -9, WorkResult::RetryableError, 1, true},
      {"ordinary completions, success", 8, WorkResult::Success, 1, true},
      {"everything, success", -1, WorkResult::Success, 1, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_ / "logs");
    std::atomic<int> described{0};
    {
      auto manager = MakeManager(c.level);
      // The block's end drains the manager, so the counter is final when it is checked.
      manager->OnWorkComplete(std::make_shared<QuietWork>(described), WorkStatus(c.result));
    }
    EXPECT_EQ(described.load(), c.described);
    // The file is only read when it exists, because LogText on a missing file would just return
    // empty text.
    EXPECT_EQ(!LogFiles().empty() && LogText().find("\"QuietWork\"") != std::string::npos,
              c.written);
  }
}

// A work that registers the log as its observers, run by a real pool: its retry and its
// important completion both reach the file (in either order: the log has two threads).
TEST_F(WorkLogManagerTest, ObservesWorksRunByAPool) {
  class FlakyWork : public ProbeWork {
   public:
    explicit FlakyWork(JsonWorkLogManager* log) : ProbeWork("true") {
      // The log gets this work's retry and completion reports, so the pool's runs reach the file.
      AddCompleteCallback(log);
      AddRetryCallback(log);
    }
    WorkStatus ExecuteTask() override {
      // The first attempt returns RetryableError and every later one Success, so the pool retries
      // exactly once.
      return WorkStatus(++attempts_ == 1 ? WorkResult::RetryableError : WorkResult::Success);
    }
    // After the first attempt attempts_ is 1, so one retry is allowed. After the second it is 2
    // and retrying stops.
    bool CanRetry() override { return attempts_ < 2; }

   private:
    int attempts_ = 0;
  };
  {
    auto manager = MakeManager(-9);
    {
      // The inner scope destroys the pool before the manager, so every callback has reached the
      // manager before the manager drains and closes the file.
      AsioWorkManager pool(1, true);
      pool.Execute(std::make_shared<FlakyWork>(manager.get()));
    }
  }
  const std::string retry =
      std::string(kPrefix) +
      "{\"event\":\"OnSimpleWorkRetry\",\"params\":{\"name\":\"ProbeWork\","
      "\"important\":\"true\",\"workStatus\":{\"result\":\"3\",\"retry\":\"true\"}}}\n";
  const std::string complete =
      std::string(kPrefix) +
      "{\"event\":\"OnWorkComplete\",\"params\":{\"name\":\"ProbeWork\","
      "\"important\":\"true\",\"workStatus\":{\"result\":\"0\",\"retry\":\"false\"}}}\n";
  const std::string text = LogText();
  // The retry is written with result 3 and the completion with result 0, and they may come in
  // either order.
  EXPECT_TRUE(text == retry + complete || text == complete + retry) << text;
}

// Many threads report at once; destruction writes every queued line, and lines never mix.
TEST_F(WorkLogManagerTest, ConcurrentEventsAreAllWrittenWhole) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 150;
  {
    auto manager = MakeManager(-9);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Capturing manager by reference is allowed because every thread is joined before the block
      // destroys the manager.
      threads.emplace_back([&manager, t] {
        for (int i = 0; i < kEvents; ++i) {
          PostTransferEvent(*manager, "Progress", std::to_string(t) + "-" + std::to_string(i));
          WorkStatus retry(WorkResult::RetryableError);
          retry.retry = true;
          manager->OnSimpleWorkRetry(std::make_shared<ProbeWork>(), retry);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::istringstream text(LogText());
  std::set<std::string> ids;
  int retries = 0;
  for (std::string line; std::getline(text, line);) {
    // Every line must start with the prefix. A line split by another thread's write would fail
    // here.
    ASSERT_EQ(line.rfind(kPrefix, 0), 0u) << line;
    // sizeof counts the terminating NUL, hence the -1.
    const std::string json = line.substr(sizeof kPrefix - 1);
    if (json.rfind("{\"event\":\"OnSimpleWorkRetry\"", 0) == 0) {
      ++retries;
      continue;
    }
    const std::string head = "{\"event\":\"Progress\",\"params\":{\"transferId\":\"";
    ASSERT_EQ(json.rfind(head, 0), 0u) << line;
    // The id runs up to the next quote. The set holds 600 entries only if every thread's every
    // event arrived.
    ids.insert(json.substr(head.size(), json.find('"', head.size()) - head.size()));
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEvents));
  // 4 threads × 150 events = 600 retry lines next to the 600 transfer lines.
  EXPECT_EQ(retries, kThreads * kEvents);
}

}  // namespace
}  // namespace kiv
