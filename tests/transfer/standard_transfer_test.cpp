// The transfer state machine driven by scripted works: every row of the state table, the guard
// failures with their messages, suspend and restore, cancel with and without deleting files.
#include "kiv/transfer/standard_transfer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "kiv/http/session.h"
#include "kiv/http/session_factory.h"
#include "kiv/transfer/standard_transfer_work_interface.h"
#include "kiv/work/workflow.h"
#include "kiv/work/workflow_state.h"
#include "transfer_test_support.h"

namespace kiv::test {
namespace {

// Each Op is one action of a step: either a call on the transfer, or opening or closing a gate
// that holds the scripted works back.
enum class Op {
  Initialize,
  OpenInit,
  StartDest,  // Start with the test's destination
  StartUnspecified,
  StartOther,  // Start with a destination other than the stored one
  OpenDownload,
  Pause,
  Resume,
  Retry,  // closes the download gate first, so the retried attempt waits
  Suspend,
  Restore,  // closes the init gate first, so the new run waits before initializing
  Cancel,
  CancelDelete,
  ReportForeignWorkflow,
  ReportRetryFlag,
};

// What a step checks about the file the scripted download creates: nothing, that it exists, or
// that it and its folder are gone.
enum class FileCheck { None, Exists, Gone };

// A step names its op, then the status the transfer must reach (state, error, retryable) and the
// event names logged during it. A step that lists only op and state expects no event at all, which
// is how refused calls are written.
struct Step {
  Op op;
  TransferState state;
  TransferError error = TransferError::None;
  bool retryable = false;
  std::vector<std::string> events = {};
  // Part of the summary text of the FatalError event's detail.
  std::string message = {};
  FileCheck file = FileCheck::None;
};

// A named scenario: setUp edits the script of a fresh engine before the transfer is made, and then
// the steps run in order.
struct Case {
  std::string name;
  std::function<void(Script&)> setUp;
  std::vector<Step> steps;
};

using S = TransferState;
using E = TransferError;

// The common start. Initialization is held at the init gate, so Initializing is seen before
// OpenInit lets it finish.
const std::vector<Step> kToTransferring = {
    {Op::Initialize, S::Initializing, E::None, false, {"Initialize"}},
    {Op::OpenInit, S::Initialized, E::None, false, {"InitializeComplete"}},
    {Op::StartDest, S::Transferring, E::None, false, {"Start"}},
};

// Takes the first list by value, so the shared prefix is copied rather than changed.
std::vector<Step> Then(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// A fatal download error leaves the state at Transferring with the error set and retryable false.
// The message is matched inside the FatalError's text.
std::vector<Step> FailedDownload(TransferError error, const std::string& message) {
  return Then(kToTransferring,
              {{Op::OpenDownload, S::Transferring, error, false, {"FatalError"}, message}});
}

// A guard failure during initialization keeps the state at Initializing with the error set.
std::vector<Step> FailedInit(TransferError error, const std::string& message) {
  return {{Op::Initialize, S::Initializing, E::None, false, {"Initialize"}},
          {Op::OpenInit, S::Initializing, error, false, {"FatalError"}, message}};
}

// Built once on first use. In the pause case, opening the init gate while paused does not finish
// initialization; the Resume that follows logs InitializeComplete and Resume together. Start("?")
// is refused at first because these params carry no destination, but after suspend and restore it
// starts, because the first Start's destination is kept. An empty message skips the text check.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"success", nullptr,
       Then(kToTransferring, {{Op::OpenDownload, S::Completed, E::None, false, {"Complete"}}})},
      {"start is refused until initialized and without any destination",
       nullptr,
       {{Op::Initialize, S::Initializing, E::None, false, {"Initialize"}},
        {Op::StartDest, S::Initializing},
        {Op::OpenInit, S::Initialized, E::None, false, {"InitializeComplete"}},
        {Op::StartUnspecified, S::Initialized},
        {Op::StartDest, S::Transferring, E::None, false, {"Start"}},
        {Op::OpenDownload, S::Completed, E::None, false, {"Complete"}}}},
      {"pause and resume in both stages; pause refused when initialized",
       nullptr,
       {{Op::Initialize, S::Initializing, E::None, false, {"Initialize"}},
        {Op::Pause, S::InitializingPaused, E::None, false, {"Pause"}},
        {Op::Resume, S::Initializing, E::None, false, {"Resume"}},
        {Op::Pause, S::InitializingPaused, E::None, false, {"Pause"}},
        {Op::OpenInit, S::InitializingPaused},
        {Op::Resume, S::Initialized, E::None, false, {"InitializeComplete", "Resume"}},
        {Op::Pause, S::Initialized},
        {Op::StartDest, S::Transferring, E::None, false, {"Start"}},
        {Op::Pause, S::Paused, E::None, false, {"Pause"}},
        {Op::Resume, S::Transferring, E::None, false, {"Resume"}},
        {Op::OpenDownload, S::Completed, E::None, false, {"Complete"}}}},
      {"failure with a transfer error detail",
       [](Script& s) { s.downloads = {DownloadOutcome::FailNetwork}; },
       FailedDownload(E::NetworkError, "error|2|network down")},
      {"fatal error with the geolocation detail",
       [](Script& s) { s.downloads = {DownloadOutcome::FatalGeofenced}; },
       FailedDownload(E::Geofenced, "")},
      {"failure with a detail that is no transfer detail",
       [](Script& s) { s.downloads = {DownloadOutcome::FailPlainData}; },
       FailedDownload(E::InternalError,
                      "error|9|Transfer::OnWorkComplete called with error result but data is not "
                      "TransferStatusData")},
      {"failure whose detail says None",
       [](Script& s) { s.downloads = {DownloadOutcome::FailNone}; },
       FailedDownload(E::InternalError,
                      "Transfer::OnWorkComplete called with error result but "
                      "data->ToTransferError() is None")},
      {"success one byte short", [](Script& s) { s.downloads = {DownloadOutcome::SuccessShort}; },
       FailedDownload(E::InternalError,
                      "Transfer::OnWorkComplete called with Success result but progress is not "
                      "complete")},
      {"retryable error, retry, success",
       [](Script& s) { s.downloads = {DownloadOutcome::RetryNetwork}; },
       Then(kToTransferring,
            {{Op::OpenDownload, S::Transferring, E::NetworkError, true, {"RetryableError"}},
             {Op::Retry, S::Transferring, E::None, false, {"Retry"}},
             {Op::OpenDownload, S::Completed, E::None, false, {"Complete"}}})},
      {"retry without a retryable error is refused", nullptr,
       Then(kToTransferring, {{Op::Retry, S::Transferring}})},
      {"retryable error with a detail that is no transfer detail",
       [](Script& s) { s.downloads = {DownloadOutcome::RetryPlainData}; },
       FailedDownload(E::InternalError,
                      "Transfer::OnWorkflowRetryableError called with invalid data")},
      {"retryable error whose detail says None",
       [](Script& s) { s.downloads = {DownloadOutcome::RetryNone}; },
       FailedDownload(E::InternalError,
                      "Transfer::OnWorkflowRetryableError called with TransferError::None")},
      {"retryable error from another workflow",
       nullptr,
       {{Op::Initialize, S::Initializing, E::None, false, {"Initialize"}},
        {Op::OpenInit, S::Initialized, E::None, false, {"InitializeComplete"}},
        {Op::ReportForeignWorkflow,
         S::Initialized,
         E::InternalError,
         false,
         {"FatalError"},
         "Transfer::OnWorkflowRetryableError called on wrong workflow"}}},
      {"retryable error report with the retry flag set",
       nullptr,
       {{Op::Initialize, S::Initializing, E::None, false, {"Initialize"}},
        {Op::OpenInit, S::Initialized, E::None, false, {"InitializeComplete"}},
        {Op::ReportRetryFlag,
         S::Initialized,
         E::InternalError,
         false,
         {"FatalError"},
         "Transfer::OnWorkflowRetryableError called with incorrect status"}}},
      {"package of another partner", [](Script& s) { s.package = ManifestOutcome::ForeignPackage; },
       FailedInit(E::ContentError,
                  "error|1|Transfer::OnPackageAcquire called but package does not match ids")},
      {"package work without its detail", [](Script& s) { s.package = ManifestOutcome::NoData; },
       FailedInit(E::InternalError,
                  "Transfer::OnPackageAcquire called but data is not PackageStatusData or "
                  "package is null")},
      {"node list work without its detail", [](Script& s) { s.nodeList = ManifestOutcome::NoData; },
       FailedInit(E::InternalError,
                  "Transfer::OnNodeListAcquire called but data is not NodeListStatusData or "
                  "nodelist is null")},
      {"geolocation work without its detail",
       [](Script& s) { s.geolocation = ManifestOutcome::NoData; },
       FailedInit(E::InternalError,
                  "Transfer::OnGeolocation called but data is not GeolocationStatusData or "
                  "geolocation is null")},
      {"initialized without a package", [](Script& s) { s.package = ManifestOutcome::Unobserved; },
       FailedInit(E::InternalError, "Transfer::OnInitialize called but package is missing")},
      {"initialized without a node list",
       [](Script& s) { s.nodeList = ManifestOutcome::Unobserved; },
       FailedInit(E::InternalError, "Transfer::OnInitialize called but nodelist is missing")},
      {"initialized without a geolocation",
       [](Script& s) { s.geolocation = ManifestOutcome::Unobserved; },
       FailedInit(E::InternalError, "Transfer::OnInitialize called but geolocation is missing")},
      {"suspend of a fresh initializing transfer cancels it",
       nullptr,
       {{Op::Initialize, S::Initializing, E::None, false, {"Initialize"}},
        {Op::Suspend, S::Canceled, E::None, false, {"Cancel"}},
        {Op::Restore, S::Canceled}}},
      {"suspend of a fresh initialized transfer cancels it",
       nullptr,
       {{Op::Initialize, S::Initializing, E::None, false, {"Initialize"}},
        {Op::OpenInit, S::Initialized, E::None, false, {"InitializeComplete"}},
        {Op::Suspend, S::Canceled, E::None, false, {"Cancel"}}}},
      {"suspend while transferring, restore runs initialization again", nullptr,
       Then(kToTransferring,
            {{Op::Suspend, S::Suspended, E::None, false, {"Suspend"}},
             {Op::Suspend, S::Suspended},
             {Op::Restore, S::Initializing, E::None, false, {"Restore"}},
             {Op::OpenInit, S::Initialized, E::None, false, {"InitializeComplete"}},
             {Op::StartUnspecified, S::Transferring, E::None, false, {"Start"}},
             {Op::OpenDownload, S::Completed, E::None, false, {"Complete"}},
             {Op::Suspend, S::Suspended},
             {Op::Cancel, S::Suspended}})},
      {"start into another destination is refused", nullptr,
       Then(kToTransferring,
            {{Op::Suspend, S::Suspended, E::None, false, {"Suspend"}},
             {Op::Restore, S::Initializing, E::None, false, {"Restore"}},
             {Op::OpenInit, S::Initialized, E::None, false, {"InitializeComplete"}},
             {Op::StartOther, S::Initialized},
             {Op::StartDest, S::Transferring, E::None, false, {"Start"}}})},
      {"cancel deleting files removes what works registered",
       [](Script& s) {
         // The scripted download creates a/b.bin under the destination before its retryable error,
         // so a deleting cancel has a file to act on.
         s.downloads = {DownloadOutcome::RetryNetwork};
         s.createdFile = "a/b.bin";
       },
       Then(
           kToTransferring,
           {{Op::OpenDownload,
             S::Transferring,
             E::NetworkError,
             true,
             {"RetryableError"},
             "",
             FileCheck::Exists},
            {Op::CancelDelete, S::Canceled, E::NetworkError, true, {"Cancel"}, "", FileCheck::Gone},
            {Op::Cancel, S::Canceled, E::NetworkError, true}})},
      {"cancel without deleting keeps the files",
       [](Script& s) {
         // Cancel keeps the last error and the retryable flag in the status, as the expected rows
         // show; a plain Cancel leaves the file where it is.
         s.downloads = {DownloadOutcome::RetryNetwork};
         s.createdFile = "a/b.bin";
       },
       Then(kToTransferring,
            {{Op::OpenDownload,
              S::Transferring,
              E::NetworkError,
              true,
              {"RetryableError"},
              "",
              FileCheck::Exists},
             {Op::Cancel, S::Canceled, E::NetworkError, true, {"Cancel"}, "", FileCheck::Exists}})},
      {"cancel deleting files of a suspended transfer removes nothing",
       [](Script& s) {
         // Once the transfer is suspended, a deleting Cancel is refused: no event is logged, the
         // state stays Suspended and the file remains.
         s.downloads = {DownloadOutcome::RetryNetwork};
         s.createdFile = "a/b.bin";
       },
       Then(kToTransferring,
            {{Op::OpenDownload,
              S::Transferring,
              E::NetworkError,
              true,
              {"RetryableError"},
              "",
              FileCheck::Exists},
             {Op::Suspend, S::Suspended, E::None, false, {"Suspend"}},
             {Op::CancelDelete, S::Suspended, E::None, false, {}, "", FileCheck::Exists}})},
  };
  return cases;
}

// Tests that need one transfer share this engine; tests with several cases build a fresh Engine
// for each case.
class StandardTransferTest : public ::testing::Test {
 protected:
  Engine engine;
};

TEST_F(StandardTransferTest, StateTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh engine per case, so no scripted outcome, gate or log entry carries over.
    auto engine = std::make_unique<Engine>();
    if (c.setUp) c.setUp(engine->script);
    // Kept closed so each download waits for an OpenDownload step.
    engine->script.downloadGate.Close();
    // No destination and no version are given, so Start("?") has nothing to fall back on and the
    // version must come from the package.
    TransferParams params;
    params.partnerId = engine->script.partnerId;
    params.packageId = engine->script.packageId;
    auto transfer = std::make_shared<StandardTransfer>(params, engine->behavior, &engine->factory);
    // Where the scripted createdFile lands under the destination.
    const fs::path file = fs::path(engine->Dest()) / "a/b.bin";
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      // Events are counted from here, so only those logged during this step are checked.
      const size_t before = engine->log.recorder.Count();
      switch (step.op) {
        case Op::Initialize:
          transfer->Initialize();
          break;
        case Op::OpenInit:
          engine->script.initGate.Open();
          break;
        case Op::StartDest:
          transfer->Start(engine->Dest());
          break;
        case Op::StartUnspecified:
          // "?" asks to start into the destination the transfer already knows.
          transfer->Start("?");
          break;
        case Op::StartOther:
          transfer->Start(engine->Dest() + "-other");
          break;
        case Op::OpenDownload:
          engine->script.downloadGate.Open();
          break;
        case Op::Pause:
          transfer->Pause();
          break;
        case Op::Resume:
          transfer->Resume();
          break;
        case Op::Retry:
          engine->script.downloadGate.Close();
          transfer->Retry();
          break;
        case Op::Suspend:
          transfer->Suspend();
          break;
        case Op::Restore:
          engine->script.initGate.Close();
          transfer->Restore();
          break;
        case Op::Cancel:
          transfer->Cancel(false);
          break;
        case Op::CancelDelete:
          transfer->Cancel(true);
          break;
        case Op::ReportForeignWorkflow:
          // A null workflow is not the run's own, so the report is rejected as coming from the
          // wrong workflow.
          transfer->GetWorkInterface()->GetRetryableErrorCallback()->OnWorkflowRetryableError(
              nullptr, nullptr,
              WorkStatus(WorkResult::RetryableError,
                         MakeTransferErrorData(TransferError::NetworkError, "x")));
          break;
        case Op::ReportRetryFlag: {
          WorkStatus status(WorkResult::RetryableError,
                            MakeTransferErrorData(TransferError::NetworkError, "x"));
          // This time the report comes from the run's own workflow, but with retry set on a
          // RetryableError status, which the transfer rejects.
          status.retry = true;
          transfer->GetWorkInterface()->GetRetryableErrorCallback()->OnWorkflowRetryableError(
              engine->factory.Last(), nullptr, status);
          break;
        }
      }
      TransferStatus status;
      // Work runs on pool threads, so the expected status and event count are polled for rather
      // than read once.
      const bool reached = WaitFor([&] {
        status = transfer->GetStatus();
        return status.state == step.state && status.error == step.error &&
               status.retryable == step.retryable &&
               engine->log.recorder.Count() >= before + step.events.size();
      });
      // If the wait times out, prints the last status seen.
      EXPECT_TRUE(reached) << "state " << int(status.state) << " error " << int(status.error)
                           << " retryable " << status.retryable;
      const auto entries = engine->log.recorder.Entries();
      std::vector<std::string> names;
      std::string errorText;
      // Looks only at this step's entries; the error parameter of a FatalError is kept for the
      // message check.
      for (size_t k = before; k < entries.size(); ++k) {
        names.push_back(entries[k].params.get<std::string>("event", ""));
        if (names.back() == "FatalError") {
          errorText = entries[k].params.get<std::string>("error", "");
        }
      }
      // Events of one step may come from the caller and from a pool thread in either order.
      std::sort(names.begin(), names.end());
      std::vector<std::string> expected = step.events;
      std::sort(expected.begin(), expected.end());
      // An empty events list also requires that nothing was logged.
      EXPECT_EQ(names, expected);
      if (!step.message.empty()) {
        EXPECT_NE(errorText.find(step.message), std::string::npos) << errorText;
      }
      // The run path is reported only once the transfer is Completed.
      EXPECT_EQ(status.runPath, status.state == S::Completed ? "bin/run" : "");
      if (status.state == S::Initialized || status.state == S::Transferring) {
        // Created for version "?", the transfer learned the package's version.
        EXPECT_EQ(status.versionId, "3.2.0");
      }
      if (step.file == FileCheck::Exists) {
        // The file appears from a pool thread, so the test first waits for it to be created.
        EXPECT_TRUE(WaitFor([&] { return fs::exists(file); }));
        // Deletion runs on the control pool; give it the chance to do the wrong thing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(fs::exists(file));
      } else if (step.file == FileCheck::Gone) {
        EXPECT_TRUE(WaitFor([&] { return !fs::exists(file); }));
        // The emptied folder goes with the file (right after it, on the control pool); the
        // destination stays.
        EXPECT_TRUE(WaitFor([&] { return !fs::exists(file.parent_path()); }));
        EXPECT_TRUE(fs::exists(engine->Dest()));
      }
    }
    // The transfer points at the engine's factory, so it is released before the engine.
    transfer.reset();
    engine.reset();
  }
}

// A fatal error while a retryable error waits replaces it, and the retry that follows is refused.
TEST_F(StandardTransferTest, FailureReplacesWaitingRetryableError) {
  // Initialization passes at once; only the download is scripted, to end in a retryable network
  // error.
  engine.script.downloads = {DownloadOutcome::RetryNetwork};
  engine.script.initGate.Open();
  TransferParams params;
  params.partnerId = engine.script.partnerId;
  params.packageId = engine.script.packageId;
  // Unlike the state table, this test sets the destination at creation.
  params.destPath = engine.Dest();
  auto transfer = std::make_shared<StandardTransfer>(params, engine.behavior, &engine.factory);
  transfer->Initialize();
  ASSERT_TRUE(WaitFor([&] { return transfer->GetStatus().state == S::Initialized; }));
  // "?" starts into the destination given at creation.
  EXPECT_EQ(transfer->Start("?").state, S::Transferring);
  engine.script.downloadGate.Open();
  ASSERT_TRUE(WaitFor([&] { return transfer->GetStatus().retryable; }));
  const WorkStatus failure(WorkResult::Failure,
                           MakeTransferErrorData(TransferError::WriteError, "disk"));
  // The fatal failure goes straight to the current run's completion callback while the retryable
  // error is still waiting.
  transfer->GetWorkInterface()->GetWorkCompleteCallback()->OnWorkComplete(nullptr, failure);
  const TransferStatus status = transfer->GetStatus();
  EXPECT_EQ(status.error, E::WriteError);
  EXPECT_FALSE(status.retryable);
  // Retry returns the status unchanged, still carrying the write error.
  EXPECT_EQ(transfer->Retry().error, E::WriteError);
}

// After a new run began, the old run's interface reaches nothing: neither a report nor a file.
// Both are tried while the new run is under way, when a report would still change the transfer
// and a registered file would go with a deleting cancel.
TEST_F(StandardTransferTest, OldRunInterfaceIsDisabled) {
  engine.script.initGate.Open();
  TransferParams params;
  params.partnerId = engine.script.partnerId;
  params.packageId = engine.script.packageId;
  auto transfer = std::make_shared<StandardTransfer>(params, engine.behavior, &engine.factory);
  transfer->Initialize();
  ASSERT_TRUE(WaitFor([&] { return transfer->GetStatus().state == S::Initialized; }));
  transfer->Start(engine.Dest());
  // Keeps the first run's interface alive past the suspend.
  const auto old = transfer->GetWorkInterface();
  EXPECT_EQ(transfer->Suspend().state, S::Suspended);
  // Suspend gives the transfer a new interface, so old now belongs to a finished run.
  EXPECT_NE(transfer->GetWorkInterface(), old);
  transfer->Restore();
  ASSERT_TRUE(WaitFor([&] { return transfer->GetStatus().state == S::Initialized; }));

  const WorkStatus failure(WorkResult::Failure,
                           MakeTransferErrorData(TransferError::WriteError, "late"));
  // If the old interface still reached the transfer, this failure would set the error.
  old->GetWorkCompleteCallback()->OnWorkComplete(nullptr, failure);
  EXPECT_EQ(transfer->GetStatus().error, E::None);

  fs::create_directories(engine.Dest());
  std::ofstream(fs::path(engine.Dest()) / "late.bin") << "x";
  // A file registered through the old interface must not become the new run's to delete.
  old->RegisterFile("late.bin");
  EXPECT_EQ(transfer->Cancel(true).state, S::Canceled);
  engine.controlPool.reset();  // runs what was posted
  // Checked only after the control pool has run the deleting cancel's work.
  EXPECT_TRUE(fs::exists(fs::path(engine.Dest()) / "late.bin"));
}

// A guard failure ends the run for good: the workflow is aborted and let go, and nothing after
// the failing report runs, the download least of all (a package of another partner must not be
// downloaded).
TEST_F(StandardTransferTest, AGuardFailureStopsTheRun) {
  struct Case {
    const char* name;
    std::function<void(Script&)> setUp;
    TransferError error;
  };
  // One guard from each source: the package work, the node list work, and the final check at
  // initialize.
  const Case kCases[] = {
      {"package of another partner", [](Script& s) { s.package = ManifestOutcome::ForeignPackage; },
       E::ContentError},
      {"node list work without its detail", [](Script& s) { s.nodeList = ManifestOutcome::NoData; },
       E::InternalError},
      {"initialized without a geolocation",
       [](Script& s) { s.geolocation = ManifestOutcome::Unobserved; }, E::InternalError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_unique<Engine>();
    c.setUp(engine->script);
    // Were the run to go on, nothing would hold it back.
    engine->script.downloadGate.Open();
    TransferParams params;
    params.partnerId = engine->script.partnerId;
    params.packageId = engine->script.packageId;
    params.destPath = engine->Dest();
    auto transfer = std::make_shared<StandardTransfer>(params, engine->behavior, &engine->factory);
    transfer->Initialize();
    // The workflow of this run, captured before the init gate opens and the guard trips.
    std::shared_ptr<Workflow> workflow = engine->factory.Last();
    ASSERT_TRUE(workflow);
    engine->script.initGate.Open();

    EXPECT_TRUE(WaitFor([&] { return transfer->GetStatus().error == c.error; }));
    // The state is Aborted, not just finished, which shows the transfer stopped the workflow
    // itself.
    EXPECT_TRUE(WaitFor([&] { return workflow->GetState() == WorkflowState::Aborted; }))
        << "workflow state " << int(workflow->GetState());
    workflow.reset();
    // The transfer let it go (on the control pool); no task of it is left either.
    EXPECT_TRUE(WaitFor([&] { return engine->factory.Last() == nullptr; }));
    // Downloads were free to run, so zero attempts shows the run stopped before any download.
    EXPECT_EQ(engine->script.downloadAttempts.load(), 0);
    EXPECT_TRUE(IsEnded(transfer->GetStatus()));
    // The transfer is released before the engine, as in StateTable.
    transfer.reset();
    engine.reset();
  }
}

// A transfer that works are downloading into engine.Dest().
std::shared_ptr<StandardTransfer> StartedTransfer(Engine& engine) {
  // Only the init gate is opened here; downloads stay as the engine's script leaves them.
  engine.script.initGate.Open();
  TransferParams params;
  params.partnerId = engine.script.partnerId;
  params.packageId = engine.script.packageId;
  auto transfer = std::make_shared<StandardTransfer>(params, engine.behavior, &engine.factory);
  transfer->Initialize();
  EXPECT_TRUE(WaitFor([&] { return transfer->GetStatus().state == S::Initialized; }));
  transfer->Start(engine.Dest());
  // The tests below put files in the destination themselves, so it is created here.
  fs::create_directories(engine.Dest());
  return transfer;
}

// A file's identity is its device and inode numbers. lstat reads them for the path itself rather
// than a symlink's target, and the check fails if the path cannot be read.
file::FileIdentity IdentityOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// A file that a work opens while a cancel that deletes the files is under way is removed at
// once; after a cancel that keeps them it stays.
TEST_F(StandardTransferTest, AFileRegisteredWhileACancelDeletesIsRemoved) {
  // The same engine serves both rounds, and each round starts a new transfer.
  for (const bool deleteFiles : {true, false}) {
    SCOPED_TRACE(deleteFiles);
    auto transfer = StartedTransfer(engine);
    const auto workInterface = transfer->GetWorkInterface();
    // The file is written and registered only after Cancel has been called.
    transfer->Cancel(deleteFiles);
    const fs::path late = fs::path(engine.Dest()) / "late/x.bin";
    fs::create_directories(late.parent_path());
    std::ofstream(late) << "x";
    // Registration still succeeds after the cancel. With deletion on, the file and its emptied
    // folder are already gone when it returns.
    EXPECT_TRUE(workInterface->RegisterOpenedFile("late/x.bin", IdentityOf(late), true));
    EXPECT_EQ(fs::exists(late), !deleteFiles);
    EXPECT_EQ(fs::exists(late.parent_path()), !deleteFiles);
    // Clears the destination for the next round.
    fs::remove_all(engine.Dest());
  }
}

// A run opens each file under one path: a second path that turns out to be the same file (a
// case-insensitive name, say) is refused; the same path opened again is not.
TEST_F(StandardTransferTest, ARunRefusesASecondPathToAFileItOpened) {
  auto transfer = StartedTransfer(engine);
  const auto workInterface = transfer->GetWorkInterface();
  const file::FileIdentity one{7, 11};
  // The third argument marks the file as opened for writing, the opposite of read.bin in the next
  // test.
  EXPECT_TRUE(workInterface->RegisterOpenedFile("a.bin", one, true));
  // The same path with the same identity is accepted again.
  EXPECT_TRUE(workInterface->RegisterOpenedFile("a.bin", one, true));
  // Another path to an identity already held is refused, whether or not it is opened for writing.
  EXPECT_FALSE(workInterface->RegisterOpenedFile("A.bin", one, false));
  EXPECT_FALSE(workInterface->RegisterOpenedFile("b.bin", one, true));
  // Identities differ when either number differs: the same device with another inode, or another
  // device with the same inode, is a new file.
  EXPECT_TRUE(workInterface->RegisterOpenedFile("b.bin", file::FileIdentity{7, 12}, true));
  EXPECT_TRUE(workInterface->RegisterOpenedFile("c.bin", file::FileIdentity{8, 11}, true));
}

// Cancel with deletion removes the files the run opened, and only while they still are those
// files: one replaced since (a user's copy saved under that name) stays.
TEST_F(StandardTransferTest, CancelDeletesOnlyTheFilesTheRunOpened) {
  auto transfer = StartedTransfer(engine);
  const auto workInterface = transfer->GetWorkInterface();
  const fs::path dest = engine.Dest();
  std::ofstream(dest / "ours.bin") << "ours";
  std::ofstream(dest / "replaced.bin") << "ours";
  // Each registration records the identity the file has at that moment.
  ASSERT_TRUE(workInterface->RegisterOpenedFile("ours.bin", IdentityOf(dest / "ours.bin"), true));
  ASSERT_TRUE(
      workInterface->RegisterOpenedFile("replaced.bin", IdentityOf(dest / "replaced.bin"), true));
  // Opened to be read only (a verification): not the transfer's to delete.
  std::ofstream(dest / "read.bin") << "user";
  // Registered with false, meaning opened only to be read, so deletion skips it.
  ASSERT_TRUE(workInterface->RegisterOpenedFile("read.bin", IdentityOf(dest / "read.bin"), false));
  // The user moved the transfer's file away and saved one of theirs under its name.
  fs::rename(dest / "replaced.bin", engine.scratch.Path() / "moved.bin");
  std::ofstream(dest / "replaced.bin") << "user";
  transfer->Cancel(true);
  engine.controlPool.reset();  // runs what was posted
  EXPECT_FALSE(fs::exists(dest / "ours.bin"));
  EXPECT_TRUE(fs::exists(dest / "replaced.bin"));
  EXPECT_TRUE(fs::exists(dest / "read.bin"));
  // The moved file is not followed either, since deletion goes by the registered path and then
  // checks the identity there.
  EXPECT_TRUE(fs::exists(engine.scratch.Path() / "moved.bin"));
}

// Retry of a network error gives the run a new session; works that took the old one keep it.
TEST_F(StandardTransferTest, RetryOfNetworkErrorReplacesSession) {
  // Counts every session the transfer asks for; each one is made with a null argument.
  struct CountingSessions : http::SessionFactory {
    std::shared_ptr<http::Session> Create() override {
      ++made;
      return std::make_shared<http::Session>(nullptr);
    }
    int made = 0;
  } sessions;
  // Installed before the transfer is made, since the first session is read right after
  // construction.
  engine.behavior.sessionFactory = &sessions;
  engine.script.downloads = {DownloadOutcome::RetryNetwork};
  engine.script.initGate.Open();
  TransferParams params;
  params.partnerId = engine.script.partnerId;
  params.packageId = engine.script.packageId;
  auto transfer = std::make_shared<StandardTransfer>(params, engine.behavior, &engine.factory);
  const auto first = transfer->GetWorkInterface()->GetSession();
  ASSERT_NE(first, nullptr);
  transfer->Initialize();
  ASSERT_TRUE(WaitFor([&] { return transfer->GetStatus().state == S::Initialized; }));
  transfer->Start(engine.Dest());
  engine.script.downloadGate.Open();
  ASSERT_TRUE(WaitFor([&] { return transfer->GetStatus().retryable; }));
  // Closed again so the retried download waits and the new session can be read while the run is
  // held back.
  engine.script.downloadGate.Close();
  transfer->Retry();
  const auto second = transfer->GetWorkInterface()->GetSession();
  EXPECT_NE(second, first);
  // One session from before the retry and one made by the retry.
  EXPECT_EQ(sessions.made, 2);
  EXPECT_EQ(first.use_count(), 1);  // only this test holds the old one now
}

}  // namespace
}  // namespace kiv::test
