// The dialog's decisions, against a view that records what it is told and a scripted transfer
// service; the test thread plays the transfer monitor. Launches start real scripts.
#include "kiv/updater/dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "file/scratch_folder.h"
#include "kiv/locale/simple_locale.h"
#include "kiv/settings/constants.h"
#include "kiv/transfer/transfer_contract.h"
#include "kiv/updater/kemba_updater_messages.h"
#include "kiv/updater/posix/dialog_platform.h"
#include "kiv/updater/posix/terminal_dialog_view.h"

namespace kiv::updater {
namespace {

namespace fs = std::filesystem;
using file::testing::ScratchFolder;
using posix::TerminalDialogView;

// Every wait in these tests is bounded by this, so a dialog that hangs fails the test instead of
// blocking it forever.
constexpr auto kBound = std::chrono::seconds(20);

// Translates by marking the text with the locale's name, so a test sees what went through the
// catalog and for which language.
class MarkingLocale : public locale::SimpleLocale {
 public:
  explicit MarkingLocale(std::string name) : name_(std::move(name)) {}
  std::string GetLocaleName() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
  }
  void SetLocale(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
  }
  // With locale "de", "Calculating time remaining" becomes "<de>Calculating time remaining", so an
  // expected string shows both that the text was translated and in which language.
  std::string Translate(const std::string& text) const override {
    return "<" + GetLocaleName() + ">" + text;
  }
  // The duration is built as "<h>h<m>m<s>s" and then marked like any other text: 0, 0, 30 becomes
  // "<de>0h0m30s".
  std::string FormatDuration(int32_t hours, int32_t minutes, int32_t seconds) const override {
    return Translate(std::to_string(hours) + "h" + std::to_string(minutes) + "m" +
                     std::to_string(seconds) + "s");
  }

 private:
  // Mutable so the const GetLocaleName can lock it. The dialog thread and the test thread both
  // read and change the name.
  mutable std::mutex mutex_;
  std::string name_;
};

// Records every call as one line; Run reports opening and waits (bounded) for Close.
class RecordingView : public DialogView {
 public:
  // If Close already arrived, Run returns without recording anything. Otherwise it records "run"
  // and keeps the events pointer before telling the dialog the view is open.
  void Run(DialogViewEvents* events) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      events_ = events;
      calls_.push_back("run");
    }
    // Called with the lock released, because the dialog answers it with view calls such as
    // SetTitle, which lock mutex_ again through Record.
    events->OnViewOpened();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      opened_ = true;
    }
    // Wakes WaitOpened in Start. Run then blocks until Close or kBound, and a timeout is recorded
    // as "run timed out" so that later Take comparisons fail visibly.
    changed_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kBound, [this] { return closed_; })) {
      calls_.push_back("run timed out");
    }
  }
  void Close() override {
    // Recorded before closed_ is set, so "close" is already in the call list when a waiting Run
    // wakes and the dialog's run ends.
    Record("close");
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  void SetTitle(const std::string& title) override { Record("title " + title); }
  void ShowLanguageChoice(const std::vector<std::string>& names) override {
    std::string line = "languages";
    for (const std::string& name : names) line += " " + name;
    Record(line);
  }
  void ShowProgress() override { Record("show progress"); }
  void SetProgress(int position) override { Record("progress " + std::to_string(position)); }
  void SetStatusText(const std::string& text) override { Record("status " + text); }
  void ShowLaunching(const std::string& text) override { Record("launching " + text); }
  void ShowErrorBox(const std::string& caption, const std::string& text) override {
    Record("error [" + caption + "] " + text);
  }

  bool WaitOpened() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Also returns true when the view closed first, so Start does not wait out kBound when a run
    // closes before it opens.
    return changed_.wait_for(lock, kBound, [this] { return opened_ || closed_; });
  }
  // The user's actions, delivered as the main thread would.
  DialogViewEvents* events() {
    // Null until Run starts, so tests call this only after Start has waited for the view to open.
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The calls since the last Take.
  std::vector<std::string> Take() {
    // taken_ marks how far earlier calls went. For example, after Take returned 4 calls and 2 more
    // arrived, this returns just those 2.
    std::lock_guard<std::mutex> lock(mutex_);
    // The cast to a signed type gives the iterator arithmetic a difference type instead of an
    // unsigned size.
    std::vector<std::string> taken(calls_.begin() + static_cast<long>(taken_), calls_.end());
    taken_ = calls_.size();
    return taken;
  }

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  DialogViewEvents* events_ = nullptr;
  std::vector<std::string> calls_;
  size_t taken_ = 0;
  bool opened_ = false;
  bool closed_ = false;
};

// Hands out the snapshots a test scripts for CreateTransfer and records what is asked of it.
class ScriptedService : public TransferContract {
 public:
  TransferStatus CreateTransfer(const std::string& partnerId,
                                const std::string& packageId) override {
    // The two-argument form records Unspecified as its version, so each creation appears in
    // created as "partner package version".
    return CreateTransfer(partnerId, packageId, Unspecified);
  }
  TransferStatus CreateTransfer(const std::string& partnerId, const std::string& packageId,
                                const std::string& versionId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    created.push_back(partnerId + " " + packageId + " " + versionId);
    TransferStatus status;
    // Scripted snapshots are handed out front first. Once they run out, the caller gets a default
    // TransferStatus.
    if (!createResults.empty()) {
      status = createResults.front();
      createResults.erase(createResults.begin());
    }
    return status;
  }
  // Only creating and starting transfers are scripted or recorded. Every other operation answers
  // with an empty snapshot.
  bool CanTransferTo(const std::string&, const std::string&) override { return false; }
  TransferStatus StartTransfer(const std::string& transferId) override {
    return StartTransfer(transferId, Unspecified);
  }
  TransferStatus StartTransfer(const std::string& transferId,
                               const std::string& destPath) override {
    std::lock_guard<std::mutex> lock(mutex_);
    started.push_back(transferId + " " + destPath);
    return TransferStatus{};
  }
  TransferStatus GetTransferStatus(const std::string&) override { return {}; }
  TransferStatus PauseTransfer(const std::string&) override { return {}; }
  TransferStatus ResumeTransfer(const std::string&) override { return {}; }
  TransferStatus RetryTransfer(const std::string&) override { return {}; }
  TransferStatus SuspendTransfer(const std::string&) override { return {}; }
  TransferStatus RestoreTransfer(const std::string&) override { return {}; }
  TransferStatus CancelTransfer(const std::string&, bool) override { return {}; }

  // Guards the pushes made from the dialog's thread. The tests read the vectors after the calls
  // that fill them have returned.
  std::mutex mutex_;
  std::vector<TransferStatus> createResults;
  std::vector<std::string> created;
  std::vector<std::string> started;
};

// The helpers below build the snapshots that tests feed to the dialog's callbacks as if the
// transfer monitor sent them.
TransferStatus Snapshot(const std::string& id, TransferState state,
                        TransferError error = TransferError::None) {
  TransferStatus status;
  status.transferId = id;
  status.state = state;
  status.error = error;
  return status;
}

TransferStatus Completed(const std::string& id, const std::string& runPath) {
  TransferStatus status = Snapshot(id, TransferState::Completed);
  status.runPath = runPath;
  return status;
}

// A secondsRemaining of -1 is what the tests use for "not yet known", which the dialog shows as
// "Calculating time remaining".
TransferStatus Progress(const std::string& id, uint64_t progress, uint64_t total,
                        int32_t secondsRemaining) {
  TransferStatus status = Snapshot(id, TransferState::Transferring);
  status.progressBytes = progress;
  status.totalBytes = total;
  status.secondsRemaining = secondsRemaining;
  return status;
}

// An empty id with an internal error is the shape the dialog must treat as a creation that failed.
TransferStatus FailedCreation() {
  TransferStatus status = Snapshot("", TransferState::Unknown, TransferError::InternalError);
  status.destPath = Unspecified;
  return status;
}

// One dialog over a scratch data folder, run on its own thread as the main thread would.
class DialogTest : public ::testing::Test {
 protected:
  // The locale starts as "de", so every translated text in these tests carries "<de>" unless a
  // language is chosen.
  DialogTest() : messages_("support.example"), locale_("de") {
    parameters_.programPath = "/opt/kemba/kemba-updater";
    parameters_.partnerId = "partner";
    parameters_.packageId = "package";
    parameters_.skinPartnerId = "skinpartner";
    parameters_.skinPackageId = "skinpackage";
    parameters_.skinVersion = "7";
    parameters_.launchPackageId = "launch";
    parameters_.productName = "North";
    parameters_.folderName = "NorthFolder";
    // The data folder sits one level below the scratch folder, so "../outside.sh" in the launch
    // test points at a real file just outside it.
    parameters_.dataFolder = (scratch_ / "data").string();
    parameters_.skinRootFolder = parameters_.dataFolder;
    parameters_.elevate = false;
    // Results are consumed in creation order: the dialog creates the application first ("app"),
    // then the skin ("skin").
    service_.createResults = {Snapshot("app", TransferState::Initializing),
                              Snapshot("skin", TransferState::Initializing)};
  }
  ~DialogTest() override {
    // Closing ends the view's Run, so the bounded wait on run_ lets the dialog's thread finish
    // before the members it uses are destroyed.
    if (dialog_ != nullptr) dialog_->Close();
    if (run_.valid()) run_.wait_for(kBound);
  }

  void Start() {
    // Ownership of the view moves into the Dialog, so view_ is kept as a raw pointer that stays
    // valid only while dialog_ lives.
    auto view = std::make_unique<RecordingView>();
    view_ = view.get();
    dialog_ = std::make_unique<Dialog>(
        &service_,
        [this](const std::string& id, TransferMonitorCallback* callback) {
          std::lock_guard<std::mutex> lock(watchedMutex_);
          EXPECT_EQ(callback, dialog_.get());
          watched_.push_back(id);
        },
        &locale_, parameters_, &messages_, std::move(view), Platform());
    // Run blocks in the view until Close, so it gets its own thread while the test thread plays
    // the monitor and the user.
    run_ = std::async(std::launch::async, [this] { dialog_->Run(); });
    // ASSERT in a void helper only leaves Start, so a view that never opens fails the test without
    // starting further steps.
    ASSERT_TRUE(view_->WaitOpened());
  }

  bool RunEnded() { return run_.wait_for(kBound) == std::future_status::ready; }

  std::vector<std::string> Watched() {
    std::lock_guard<std::mutex> lock(watchedMutex_);
    return watched_;
  }

  // An executable script at the data folder's path that appends its arguments, one launch per
  // line, to the file "launches".
  std::string WriteProgram(const std::string& runPath) {
    // The run path is taken relative to the data folder, the same way the dialog resolves a
    // completed transfer's runPath.
    const fs::path program = fs::path(parameters_.dataFolder) / runPath;
    const fs::path launches = fs::path(parameters_.dataFolder) / "launches";
    fs::create_directories(program.parent_path());
    // printf writes each argument followed by '|' and echo ends the line. A launch with "/id" and
    // "x" appends "/id|x|\n", and an empty argument still leaves its '|'.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << launches.string()
                           << "'\necho >> '" << launches.string() << "'\n";
    // owner_all makes the script executable, so the launch runs it through its "#!/bin/sh" line.
    fs::permissions(program, fs::perms::owner_all);
    return runPath;
  }
  // The Linux platform, with a work log that keeps its events as "key=value|..." lines.
  DialogPlatform Platform() {
    // Each event's fields are joined as "key=value|", so a launch appears as one line starting
    // "event=Launch|".
    return posix::MakeDialogPlatform([this](const DialogPlatform::LogFields& fields) {
      std::string line;
      for (const auto& [key, value] : fields) line += key + "=" + value + "|";
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(line);
    });
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }
  std::string Launches() {
    return ScratchFolder::ReadFile(fs::path(parameters_.dataFolder) / "launches");
  }

  // The caption and text the dialog shows for an error, in the test locale.
  std::string ErrorBox(const std::string& text) {
    // Both the caption text and the product name go through MarkingLocale, which is why the
    // caption carries two "<de>" markers.
    return "error [<de>Corvan Update (<de>North) Error] " + text;
  }

  ScratchFolder scratch_;
  kemba::KembaUpdaterMessages messages_;
  MarkingLocale locale_;
  UpdaterParameters parameters_;
  ScriptedService service_;
  RecordingView* view_ = nullptr;
  std::unique_ptr<Dialog> dialog_;
  std::future<void> run_;
  std::mutex watchedMutex_;
  std::vector<std::string> watched_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(DialogTest, WithoutLanguagesBothTransfersStartAtOnce) {
  Start();
  // Without a language table, the dialog goes straight from opening to the progress view, with the
  // title and the first status in the default locale.
  EXPECT_EQ(view_->Take(), (std::vector<std::string>{
                               "run",
                               "title <de>Corvan Update (<de>North)",
                               "status <de>Calculating time remaining",
                               "show progress",
                           }));
  // The application is created from partnerId and packageId with no version. The skin is created
  // from the skin partner, package and skinVersion "7".
  EXPECT_EQ(service_.created,
            (std::vector<std::string>{"partner package ?", "skinpartner skinpackage 7"}));
  EXPECT_EQ(Watched(), (std::vector<std::string>{"app", "skin"}));

  // Each ready transfer starts in its own folder, which is made first, and is watched again.
  dialog_->OnTransferReady(Snapshot("skin", TransferState::Initialized));
  dialog_->OnTransferReady(Snapshot("app", TransferState::Initialized));
  EXPECT_EQ(service_.started, (std::vector<std::string>{
                                  "skin " + parameters_.dataFolder + "/skinpackage",
                                  "app " + parameters_.dataFolder,
                              }));
  // The skin's folder must exist once its transfer has been started.
  EXPECT_TRUE(fs::is_directory(fs::path(parameters_.dataFolder) / "skinpackage"));
  EXPECT_EQ(Watched(), (std::vector<std::string>{"app", "skin", "skin", "app"}));
  // Starting transfers draws nothing in the view.
  EXPECT_EQ(view_->Take(), std::vector<std::string>{});
}

TEST_F(DialogTest, OnlyTheApplicationsTransferringProgressMovesTheBar) {
  Start();
  view_->Take();
  // 2500 of 10000 gives position 25, and -1 seconds gives the "calculating" status.
  dialog_->OnTransferProgress(Progress("app", 2500, 10000, -1));
  // 9999 of 10000 gives 99, so the position is truncated, not rounded up to 100.
  dialog_->OnTransferProgress(Progress("app", 9999, 10000, 61));
  // The next three snapshots, the skin's progress, a paused application and an application with an
  // error, add no view calls at all.
  dialog_->OnTransferProgress(Progress("skin", 5000, 10000, 5));
  TransferStatus paused = Progress("app", 5000, 10000, 5);
  paused.state = TransferState::Paused;
  dialog_->OnTransferProgress(paused);
  TransferStatus failing = Progress("app", 5000, 10000, 5);
  failing.error = TransferError::NetworkError;
  failing.retryable = true;
  dialog_->OnTransferProgress(failing);
  // Nothing known of the total yet: the bar stays, the text still follows.
  dialog_->OnTransferProgress(Progress("app", 0, 0, -1));
  // The final status comes from the 0-of-0 snapshot: it brings a status line but no progress call.
  EXPECT_EQ(view_->Take(), (std::vector<std::string>{
                               "progress 25",
                               "status <de>Calculating time remaining",
                               "progress 99",
                               "status <de>0h2m1s",
                               "status <de>Calculating time remaining",
                           }));
}

TEST_F(DialogTest, LaunchesOnceOnTheSecondCompletionInEitherOrder) {
  // Each order gets its own data folder and a fresh dialog, so the launches file and the shortcut
  // from the first pass cannot satisfy the second.
  for (const bool applicationFirst : {true, false}) {
    SCOPED_TRACE(applicationFirst ? "application first" : "skin first");
    parameters_.dataFolder = (scratch_ / (applicationFirst ? "a" : "b")).string();
    parameters_.skinRootFolder = parameters_.dataFolder;
    service_.createResults = {Snapshot("app", TransferState::Initializing),
                              Snapshot("skin", TransferState::Initializing)};
    Start();
    const std::string runFile = WriteProgram("bin/corvan.sh");
    view_->Take();

    const TransferStatus application = Completed("app", runFile);
    const TransferStatus skin = Completed("skin", "skin.dat");
    dialog_->OnTransferEnded(applicationFirst ? application : skin);
    // One completion alone neither draws anything nor launches. The dialog waits for both
    // transfers.
    EXPECT_EQ(view_->Take(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::path(parameters_.dataFolder) / "launches"));

    dialog_->OnTransferEnded(applicationFirst ? skin : application);
    // The launch arguments come from the parameters and the locale name "de". /skin joins the skin
    // package and the skin's run path, "skinpackage/skin.dat".
    EXPECT_EQ(Launches(),
              "/id|skinpartner|/package|launch|/name|North|/folder|NorthFolder|/locale|de|"
              "/skin|skinpackage/skin.dat|\n");
    // The work log has the program and its command line, once.
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "event=Launch|program=" + parameters_.dataFolder +
                         "/bin/corvan.sh|commandLine= /id \"skinpartner\" /package \"launch\" "
                         "/name \"North\" /folder \"NorthFolder\" /locale \"de\" /skin "
                         "\"skinpackage/skin.dat\"|"}));
    // The launching text is shown before the view closes, and a successful launch exits with 0.
    EXPECT_EQ(view_->Take(), (std::vector<std::string>{
                                 "launching <de>Launching Corvan Update (<de>North)",
                                 "close",
                             }));
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(dialog_->ExitStatus(), 0);

    // The shortcut leads back to the updater.
    const std::string shortcut =
        ScratchFolder::ReadFile(fs::path(parameters_.dataFolder) / "shortcuts" / "launch.desktop");
    // The desktop shortcut is named after launchPackageId and its Exec line points at programPath,
    // so starting the product goes through the updater again.
    EXPECT_NE(shortcut.find("\nExec=\"/opt/kemba/kemba-updater\"\n"), std::string::npos)
        << shortcut;

    // A repeated completion launches nothing more.
    dialog_->OnTransferEnded(applicationFirst ? skin : application);
    // The launches file still holds one line, so a second completion after the launch does not
    // launch again.
    EXPECT_EQ(Launches(),
              "/id|skinpartner|/package|launch|/name|North|/folder|NorthFolder|/locale|de|"
              "/skin|skinpackage/skin.dat|\n");
    // Destroying the dialog before the next pass lets the next Start create a new one. The log is
    // cleared so the next Log check sees only that pass's launch.
    dialog_.reset();
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
  }
}

TEST_F(DialogTest, AnErrorOnEitherTransferShowsOneBoxAndCloses) {
  struct Case {
    const char* name;
    TransferStatus status;
    bool throughErrorCallback;
    std::string text;
  };
  // A retryable error still counts. Delivered through OnTransferError, it ends the run like a
  // fatal one.
  TransferStatus retryable =
      Snapshot("skin", TransferState::Transferring, TransferError::InsufficientSpace);
  retryable.retryable = true;
  const Case kCases[] = {
      {"application, fatal",
       Snapshot("app", TransferState::Transferring, TransferError::NetworkError), false,
       "<de>Internet connection not established. Check the Internet connection and please try "
       "again."},
      {"skin, waiting for a retry", retryable, true,
       "<de>Not enough storage. Free some space and please try again."},
      {"application, geofenced while ready",
       Snapshot("app", TransferState::Initialized, TransferError::Geofenced), true,
       "<de>This download is not available in your location. Please visit support.example for "
       "more information."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    service_.createResults = {Snapshot("app", TransferState::Initializing),
                              Snapshot("skin", TransferState::Initializing)};
    Start();
    view_->Take();
    if (c.throughErrorCallback) {
      dialog_->OnTransferError(c.status);
    } else {
      dialog_->OnTransferEnded(c.status);
    }
    // Exactly one error box, then close, whichever transfer failed and whichever callback carried
    // it.
    EXPECT_EQ(view_->Take(), (std::vector<std::string>{ErrorBox(c.text), "close"}));
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(dialog_->ExitStatus(), 1);

    // The other transfer failing as well shows nothing more.
    dialog_->OnTransferEnded(Snapshot(c.status.transferId == "app" ? "skin" : "app",
                                      TransferState::Transferring, TransferError::WriteError));
    EXPECT_EQ(view_->Take(), std::vector<std::string>{});
    dialog_.reset();
  }
}

TEST_F(DialogTest, EndedWithoutCompletionOrErrorChangesNothing) {
  Start();
  view_->Take();
  // Canceled, Suspended and an unknown snapshot with an empty id are neither success nor failure,
  // so nothing is drawn and the run goes on.
  dialog_->OnTransferEnded(Snapshot("app", TransferState::Canceled));
  dialog_->OnTransferEnded(Snapshot("skin", TransferState::Suspended));
  dialog_->OnTransferEnded(Snapshot("", TransferState::Unknown));
  EXPECT_EQ(view_->Take(), std::vector<std::string>{});
  // A zero wait that times out shows the run is still blocked in the view. The fixture's
  // destructor closes it.
  EXPECT_EQ(run_.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

TEST_F(DialogTest, ClosingBeforeCompletionMeansNoLaunch) {
  Start();
  const std::string runFile = WriteProgram("corvan.sh");
  // The user's cancel comes through the view's events, as the main thread would deliver it.
  view_->events()->OnViewCancelled();
  ASSERT_TRUE(RunEnded());
  dialog_->OnTransferEnded(Completed("app", runFile));
  dialog_->OnTransferEnded(Completed("skin", ""));
  dialog_->OnTransferEnded(
      Snapshot("skin", TransferState::Transferring, TransferError::WriteError));
  EXPECT_FALSE(fs::exists(fs::path(parameters_.dataFolder) / "launches"));
  const std::vector<std::string> calls = view_->Calls();
  // The cancel closes the view once. Later completions launch nothing and the later error draws
  // nothing.
  EXPECT_EQ(calls.back(), "close");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
  // A cancelled run exits with 0, unlike a failed one.
  EXPECT_EQ(dialog_->ExitStatus(), 0);
}

TEST_F(DialogTest, AProgramThatCannotBeStartedIsAFailedLaunch) {
  const fs::path outside =
      scratch_.WriteFile("outside.sh", "#!/bin/sh\ntouch '" + (scratch_ / "ran").string() + "'\n");
  fs::permissions(outside, fs::perms::owner_all);
  struct Case {
    const char* name;
    std::string runPath;
  };
  const Case kCases[] = {
      {"missing", "bin/missing.sh"},
      {"empty run path", ""},
      {"climbs out of the data folder", "../outside.sh"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    service_.createResults = {Snapshot("app", TransferState::Initializing),
                              Snapshot("skin", TransferState::Initializing)};
    Start();
    view_->Take();
    // An empty run path is accepted for the skin. Only the application's run path is what gets
    // launched.
    dialog_->OnTransferEnded(Completed("skin", ""));
    dialog_->OnTransferEnded(Completed("app", c.runPath));
    // The launching text is shown before the attempt fails, so a failed launch shows it, then the
    // error box, then close.
    EXPECT_EQ(view_->Take(),
              (std::vector<std::string>{
                  "launching <de>Launching Corvan Update (<de>North)",
                  ErrorBox("<de>Corvan Update (<de>North) could not be launched. Please visit "
                           "support.example for further assistance."),
                  "close",
              }));
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(dialog_->ExitStatus(), 1);
    dialog_.reset();
  }
  EXPECT_FALSE(fs::exists(scratch_ / "ran"));
}

TEST_F(DialogTest, AFolderThatCannotBeMadeIsAStorageError) {
  // A regular file stands where the data folder should be, so making the application's destination
  // folder fails.
  scratch_.WriteFile("data", "a file where the data folder should be");
  Start();
  view_->Take();
  dialog_->OnTransferReady(Snapshot("app", TransferState::Initialized));
  EXPECT_EQ(view_->Take(),
            (std::vector<std::string>{
                ErrorBox("<de>Trouble writing to storage. Make sure the user account has "
                         "sufficient permissions and please try again."),
                "close",
            }));
  // The failure comes before StartTransfer, so nothing is started and the run ends with the
  // storage error.
  EXPECT_TRUE(service_.started.empty());
  EXPECT_TRUE(RunEnded());
}

TEST_F(DialogTest, ATransferThatCannotBeCreatedEndsTheRunWithTheInternalError) {
  const std::string internalError = ErrorBox(
      "<de>An unexpected error occurred. For more information please visit "
      "support.example");
  for (const bool applicationFails : {true, false}) {
    SCOPED_TRACE(applicationFails ? "application" : "skin");
    service_.createResults = {
        applicationFails ? FailedCreation() : Snapshot("app", TransferState::Initializing),
        FailedCreation()};
    service_.created.clear();
    Start();
    ASSERT_TRUE(RunEnded());
    const std::vector<std::string> calls = view_->Calls();
    ASSERT_GE(calls.size(), 2u);
    // The box is checked second to last because the calls before it depend on how far the run got.
    EXPECT_EQ(calls[calls.size() - 2], internalError);
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(service_.created.size(), applicationFails ? 1u : 2u);
    // Nothing is watched in either case, so watching begins only after both creations succeeded.
    EXPECT_TRUE(Watched().empty());
    EXPECT_EQ(dialog_->ExitStatus(), 1);
    dialog_.reset();
  }
}

TEST_F(DialogTest, TheChosenLanguageIsSetBeforeTheTransfersStart) {
  parameters_.languages = {{"de", "Deutsch"},
                           {"fr",
                            "Fran\xC3\xA7"
                            "ais"},
                           {"it", "Italiano"}};
  parameters_.defaultLocale = "de";
  parameters_.productName = "de=Nord;fr=Le Nord";
  parameters_.skinPackageId = "de=skin-de;fr=skin-fr;it=skin-it";
  Start();
  // With languages, the view shows the choice instead of progress. The title uses the default
  // locale's product name, "Nord".
  EXPECT_EQ(view_->Take(), (std::vector<std::string>{
                               "run",
                               "title <de>Corvan Update (<de>Nord)",
                               "status <de>Calculating time remaining",
                               "languages Deutsch Fran\xC3\xA7"
                               "ais Italiano",
                           }));
  // No transfer is created until a language is chosen.
  EXPECT_TRUE(service_.created.empty());

  // Index 1 is the second listed language, "fr". The locale is changed before the title and status
  // are redrawn and before the transfers are created.
  view_->events()->OnLanguageChosen(1);
  EXPECT_EQ(locale_.GetLocaleName(), "fr");
  EXPECT_EQ(view_->Take(), (std::vector<std::string>{
                               "title <fr>Corvan Update (<fr>Le Nord)",
                               "status <fr>Calculating time remaining",
                               "show progress",
                           }));
  EXPECT_EQ(service_.created,
            (std::vector<std::string>{"partner package ?", "skinpartner skin-fr 7"}));
  dialog_->OnTransferReady(Snapshot("skin", TransferState::Initialized));
  // The skin's folder follows the resolved package, dataFolder/skin-fr.
  EXPECT_EQ(service_.started,
            (std::vector<std::string>{"skin " + parameters_.dataFolder + "/skin-fr"}));
}

TEST_F(DialogTest, ConfirmingWithoutASelectionKeepsTheLanguageAndOnlyOnceCounts) {
  parameters_.languages = {{"fr",
                            "Fran\xC3\xA7"
                            "ais"}};
  Start();
  // -1 means no selection: the locale stays "de" and the transfers are still created.
  view_->events()->OnLanguageChosen(-1);
  EXPECT_EQ(locale_.GetLocaleName(), "de");
  EXPECT_EQ(service_.created.size(), 2u);
  // A second confirmation changes nothing: the run's transfers exist already.
  view_->events()->OnLanguageChosen(0);
  EXPECT_EQ(locale_.GetLocaleName(), "de");
  EXPECT_EQ(service_.created.size(), 2u);
}

TEST_F(DialogTest, AnErrorBeforeTheDialogRunsShowsItsBox) {
  auto view = std::make_unique<RecordingView>();
  RecordingView* recorded = view.get();
  Dialog dialog(
      &service_, [](const std::string&, TransferMonitorCallback*) {}, &locale_, parameters_,
      &messages_, std::move(view), Platform());
  // ShowError works without Run. It shows the box directly, records no "close", and sets the exit
  // status to 1.
  dialog.ShowError(TransferError::FileAccessError);
  EXPECT_EQ(recorded->Calls(),
            (std::vector<std::string>{
                ErrorBox("<de>Trouble writing to storage. Make sure the user account has "
                         "sufficient permissions and please try again."),
            }));
  EXPECT_EQ(dialog.ExitStatus(), 1);
}

TEST_F(DialogTest, ARunInTheTerminalFromLanguageToLaunch) {
  parameters_.languages = {{"de", "Deutsch"},
                           {"fr",
                            "Fran\xC3\xA7"
                            "ais"}};
  // The terminal reads "2", a 1-based choice, so it picks the second language. OnLanguageChosen
  // takes 0-based indexes.
  std::istringstream in("2\n");
  std::ostringstream out;
  std::ostringstream err;
  TerminalDialogView::Options options;
  options.in = &in;
  options.out = &out;
  options.err = &err;
  options.inputIsTerminal = true;
  // With a zero period, every change to progress or status prints its own line, as the expected
  // output shows.
  options.plainLinePeriod = std::chrono::milliseconds(0);
  Dialog dialog(
      &service_,
      [this](const std::string& id, TransferMonitorCallback*) {
        std::lock_guard<std::mutex> lock(watchedMutex_);
        watched_.push_back(id);
      },
      &locale_, parameters_, &messages_, std::make_unique<TerminalDialogView>(options), Platform());
  auto run = std::async(std::launch::async, [&] { dialog.Run(); });
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // This view has nothing to wait on, so the test polls until both transfers are watched, which
  // means the language was taken and both creations succeeded.
  while (Watched().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(Watched().size(), 2u);
  const std::string runFile = WriteProgram("corvan.sh");
  dialog.OnTransferProgress(Progress("app", 2500, 10000, 30));
  dialog.OnTransferEnded(Completed("app", runFile));
  dialog.OnTransferEnded(Completed("skin", ""));
  ASSERT_EQ(run.wait_for(kBound), std::future_status::ready);
  // One progress update prints the new percentage with the old status, then the same percentage
  // with the new remaining time.
  EXPECT_EQ(out.str(),
            "<de>Corvan Update (<de>North)\n"
            "Please select the language for your download:\n"
            "  1. Deutsch\n"
            "  2. Fran\xC3\xA7"
            "ais\n"
            "Language [1]: <fr>Corvan Update (<fr>North)\n"
            "  0%  <fr>Calculating time remaining\n"
            " 25%  <fr>Calculating time remaining\n"
            " 25%  <fr>0h0m30s\n"
            "<fr>Launching Corvan Update (<fr>North)\n");
  EXPECT_EQ(err.str(), "");
  // The launch carries the chosen locale "fr" and has no /skin part, because the skin's run path
  // is empty.
  EXPECT_EQ(Launches(),
            "/id|skinpartner|/package|launch|/name|North|/folder|NorthFolder|/locale|fr|\n");
  EXPECT_EQ(dialog.ExitStatus(), 0);
}

TEST(DialogSingletonTest, CreatedOnceAndFoundAfterwards) {
  MarkingLocale locale("");
  kemba::KembaUpdaterMessages messages("support.example");
  ScriptedService service;
  auto watch = [](const std::string&, TransferMonitorCallback*) {};
  // The singleton lives for the rest of the process, so this first check holds only while no test
  // before it in the process has called CreateSingleton.
  try {
    Dialog::GetSingleton();
    ADD_FAILURE() << "GetSingleton before CreateSingleton";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Dialog::GetSingleton called without CreateSingleton");
  }
  Dialog* created =
      Dialog::CreateSingleton(&service, watch, &locale, UpdaterParameters(), &messages,
                              std::make_unique<RecordingView>(), posix::MakeDialogPlatform());
  EXPECT_EQ(Dialog::GetSingleton(), created);
  try {
    // A second creation throws and leaves the first dialog in place, which the following check
    // confirms.
    Dialog::CreateSingleton(&service, watch, &locale, UpdaterParameters(), &messages,
                            std::make_unique<RecordingView>(), posix::MakeDialogPlatform());
    ADD_FAILURE() << "second CreateSingleton";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Dialog::CreateSingleton called multiple times");
  }
  EXPECT_EQ(Dialog::GetSingleton(), created);
}

}  // namespace
}  // namespace kiv::updater
