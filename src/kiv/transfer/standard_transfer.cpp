// The transfer state machine.
#include "kiv/transfer/standard_transfer.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <limits>
#include <set>
#include <vector>

#include "kiv/analytics/json_form.h"
#include "kiv/file/filesystem.h"
#include "kiv/http/session.h"
#include "kiv/http/session_factory.h"
#include "kiv/manifest/geolocation_manifest.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/manifest/staged_file.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"
#include "kiv/settings/constants.h"
#include "kiv/transfer/geolocation_status_data.h"
#include "kiv/transfer/journal_cleanup.h"
#include "kiv/transfer/work_log_note.h"
#include "kiv/transfer/node_list_status_data.h"
#include "kiv/transfer/package_status_data.h"
#include "kiv/transfer/standard_transfer_data.h"
#include "kiv/transfer/standard_transfer_work_interface.h"
#include "kiv/transfer/transfer_call_events.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_events.h"
#include "kiv/transfer/transfer_status_impl.h"
#include "kiv/transfer/transfer_workflow_factory.h"
#include "kiv/work/work_manager.h"
#include "kiv/work/work_status.h"
#include "kiv/work/workflow.h"

namespace kiv {

namespace {

// Reports from works accept either state, since pausing during initialization changes only the
// state and leaves the acquisitions under way.
bool IsInitializingState(TransferState state) {
  return state == TransferState::Initializing || state == TransferState::InitializingPaused;
}

// Fires after the lock is released; the snapshot was taken before.
TransferStatus FireUnlocked(StandardTransfer::Lock& lock, TransferStatus snapshot,
                            TransferEvent& event) {
  // The lock is not taken again here, so the caller must not touch the run's data after this
  // returns.
  lock.unlock();
  event.Fire();
  return snapshot;
}

}  // namespace

StandardTransfer::StandardTransfer(const TransferParams& params, const TransferBehavior& behavior,
                                   TransferWorkflowFactory* workflowFactory, MillisecondClock clock)
    : lock_(std::make_shared<std::recursive_mutex>()),
      workflowFactory_(workflowFactory),
      clock_(std::move(clock)) {
  // The run and workflow are built under the mutex that the new work interface shares, so nothing
  // it forwards can run into a half-built transfer.
  Lock lock(*lock_);
  NewRun(params, behavior);
  EnsureWorkflow();
  // A restored transfer waits as Suspended until Restore starts its workflow; any other transfer
  // keeps the state its new status starts in.
  if (params.restored) data_->status->SetState(TransferState::Suspended);
}

StandardTransfer::~StandardTransfer() {
  std::shared_ptr<Workflow> workflow;
  {
    Lock lock(*lock_);
    // The interface is disabled while the lock is held, so reports that its works send later no
    // longer reach this transfer.
    if (workInterface_) workInterface_->Disable();
    // The workflow is taken out under the lock, and Pause then runs without it.
    workflow = std::move(workflow_);
  }
  // Stop what still runs; the works keep the run data and the interface alive, not the transfer.
  if (workflow) workflow->Pause();
}

// ---- public operations ----

TransferStatus StandardTransfer::Initialize() {
  Lock lock = Acquire();
  return InitializeLocked(lock);
}

TransferStatus StandardTransfer::Start(const std::string& destPath) {
  Lock lock = Acquire();
  return StartLocked(lock, destPath);
}

TransferStatus StandardTransfer::GetStatus() {
  Lock lock = Acquire();
  TransferStatus snapshot = GetStatusLocked(lock);
  // The setting times 1000, compared below with the active time added since the last mark.
  const int64_t interval =
      static_cast<int64_t>(data_->behavior.settings.periodicEventInterval) * 1000;
  const uint64_t sinceLast = data_->status->ActiveTime().PeekDelta();
  // A negative interval fires on every call; otherwise the event fires only once more than the
  // interval has built up. PeekDelta does not move the mark.
  if (interval >= 0 && sinceLast <= static_cast<uint64_t>(interval)) return snapshot;
  // The event is built under the lock and fired after it is released.
  TransferPeriodicEvent event(*workInterface_, *data_->status);
  return FireUnlocked(lock, std::move(snapshot), event);
}

TransferStatus StandardTransfer::Cancel(bool deleteFiles) {
  Lock lock = Acquire();
  return CancelLocked(lock, deleteFiles);
}

TransferStatus StandardTransfer::Pause() {
  Lock lock = Acquire();
  return PauseLocked(lock);
}

TransferStatus StandardTransfer::Resume() {
  Lock lock = Acquire();
  return ResumeLocked(lock);
}

TransferStatus StandardTransfer::Retry() {
  Lock lock = Acquire();
  return RetryLocked(lock);
}

TransferStatus StandardTransfer::Suspend() {
  Lock lock = Acquire();
  return SuspendLocked(lock);
}

TransferStatus StandardTransfer::Restore() {
  Lock lock = Acquire();
  return RestoreLocked(lock);
}

std::shared_ptr<TransferWorkInterface> StandardTransfer::GetWorkInterface() {
  Lock lock = Acquire();
  return workInterface_;
}

bool StandardTransfer::CanTransferTo(const std::string& destPath) {
  // This goes through CheckSpace, so it also fires the CanTransferTo event.
  return CheckSpace(destPath).enough;
}

SpaceCheck StandardTransfer::CheckSpace(const std::string& destPath) {
  Lock lock = Acquire();
  const std::shared_ptr<PackageManifest> package = data_->package;
  // Only an Initialized transfer that has its package is checked; otherwise the answer is a
  // default SpaceCheck (not enough, both figures zero) and no event fires.
  if (data_->status->GetState() != TransferState::Initialized || !package) return SpaceCheck();
  file::Filesystem* filesystem = data_->behavior.filesystem;
  uint64_t available = 0;
  uint64_t allocated = 0;
  if (filesystem) {
    try {
      available = filesystem->AvailableSpace(destPath);
    } catch (...) {
      // Space that cannot be read counts as none: the check errs towards refusing.
      available = 0;
    }
    // A destination that is missing or empty holds no file of the package: nothing to look at
    // file by file (a new download of many files spares as many looks).
    bool holdsAnything = true;
    try {
      holdsAnything =
          filesystem->Exists(destPath) && !filesystem->IsEmptyDirectory(destPath, false);
    } catch (...) {
      // A destination that cannot be looked at is looked at file by file.
      holdsAnything = true;
    }
    // What needs no new space: a file already at its size (an unchanged file is never written;
    // a changed one of the same size is built beside it, and a full disk then fails the transfer
    // with the installed copy intact), and what a temporary file of this version already holds.
    // An installed file of another size is kept until the commit, so its bytes do not count.
    for (const auto& file : package->GetFiles()) {
      // When the destination holds nothing, the loop ends at once and allocated stays 0.
      if (!holdsAnything) break;
      const uint64_t wanted = file->GetSize();
      uint64_t inPlace = 0;
      try {
        const std::string path = file->GetPath();
        // A file already at its wanted size counts in full.
        if (filesystem->FileSizeOrZero(file::Filesystem::Join(destPath, path)) == wanted) {
          inPlace = wanted;
        } else {
          // Otherwise this version's temporary file counts, but never for more than the wanted
          // size: wanted 100 with 140 staged counts 100.
          const std::string staged = StagedPathOf(path, StagedDigestOf(*file), true);
          inPlace = std::min(wanted,
                             filesystem->FileSizeOrZero(file::Filesystem::Join(destPath, staged)));
        }
      } catch (...) {
        // A size that cannot be read counts as none in place: the check errs towards refusing.
        inPlace = 0;
      }
      // The sum stops at the largest uint64_t value instead of wrapping.
      allocated = inPlace > std::numeric_limits<uint64_t>::max() - allocated
                      ? std::numeric_limits<uint64_t>::max()
                      : allocated + inPlace;
    }
  }
  const uint64_t transferSize = data_->status->GetTotalBytes();
  SpaceCheck check;
  // Example: a total of 1000 with 300 in place needs 700; with 650 available, enough is false.
  // When more is in place than the total, nothing is needed.
  check.neededBytes = transferSize > allocated ? transferSize - allocated : 0;
  check.availableBytes = available;
  check.enough = check.neededBytes <= available;
  // The event carries the raw figures and is fired after the lock is released.
  CanTransferToEvent event(*workInterface_, destPath, available, allocated, transferSize,
                           check.enough);
  lock.unlock();
  event.Fire();
  return check;
}

bool StandardTransfer::IsSuperset(const std::string& destPath, bool ignoreHidden) {
  namespace fs = std::filesystem;
  Lock lock = Acquire();
  const std::shared_ptr<PackageManifest> package = data_->package;
  const TransferState state = data_->status->GetState();
  // Only a transfer that has its package and is Initialized, Completed or Canceled is checked;
  // otherwise the answer is false and no event fires.
  if (!package || (state != TransferState::Initialized && state != TransferState::Completed &&
                   state != TransferState::Canceled)) {
    return false;
  }
  file::Filesystem* filesystem = data_->behavior.filesystem;
  std::set<fs::path> files;
  for (const auto& file : package->GetFiles()) {
    // Paths are normalized, so "a/./b" in the manifest matches "a/b" found on disk.
    files.insert(fs::path(file->GetPath()).lexically_normal());
  }
  const fs::path root(destPath);
  std::string failure;
  bool ok = filesystem != nullptr;
  // Without a file system the walk never starts, and the check fails naming destPath.
  if (!ok) failure = destPath;
  // An explicit stack instead of recursion: a deep tree must not exhaust the caller's stack.
  std::vector<fs::path> folders{root};
  while (ok && !folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    try {
      // The walk stops at the first entry that fails; folders still stacked are never opened.
      for (auto it = filesystem->OpenDirectory(folder); ok && it != fs::directory_iterator();
           ++it) {
        const fs::path entry = it->path();
        // A hidden entry is skipped whole: a hidden folder is neither checked for emptiness nor
        // entered.
        if (ignoreHidden && filesystem->IsHiddenOrSystem(entry)) continue;
        // symlink_status does not follow links, so a link is neither a regular file nor a folder
        // and fails below.
        const fs::file_status status = it->symlink_status();
        if (fs::is_regular_file(status)) {
          // Each regular file must appear in the package under its path relative to destPath.
          if (!files.count(entry.lexically_relative(root).lexically_normal())) {
            ok = false;
            failure = entry.string();
          }
        } else if (fs::is_directory(status)) {
          // A folder that is empty (hidden entries counted unless ignoreHidden) holds no package
          // file and fails; any other folder is walked later.
          if (filesystem->IsEmptyDirectory(entry, ignoreHidden)) {
            ok = false;
            failure = entry.string();
          } else {
            folders.push_back(entry);
          }
        } else {
          // Anything that is neither a regular file nor a folder fails the check.
          ok = false;
          failure = entry.string();
        }
      }
    } catch (...) {
      // A folder that cannot be walked fails the check, named in its event.
      ok = false;
      // The folder being walked is named, even when the failure came from one of its entries.
      failure = folder.string();
    }
  }
  // The failure is reported only when the check failed.
  IsSupersetEvent event(*workInterface_, destPath, ignoreHidden, ok ? std::string() : failure, ok);
  lock.unlock();
  event.Fire();
  return ok;
}

bool StandardTransfer::IsSubset(const std::string& destPath, bool confirmSize) {
  Lock lock = Acquire();
  const std::shared_ptr<PackageManifest> package = data_->package;
  const TransferState state = data_->status->GetState();
  // IsSubset has the same state rule as IsSuperset: without a package or outside those three
  // states it answers false and fires no event.
  if (!package || (state != TransferState::Initialized && state != TransferState::Completed &&
                   state != TransferState::Canceled)) {
    return false;
  }
  file::Filesystem* filesystem = data_->behavior.filesystem;
  bool ok = true;
  std::string failure;
  bool hasActualSize = false;
  uint64_t actualSize = 0;
  for (const auto& file : package->GetFiles()) {
    const auto path = file::Filesystem::Join(destPath, file->GetPath());
    bool exists = false;
    try {
      // Without a file system every file counts as missing.
      exists = filesystem && filesystem->Exists(path);
    } catch (...) {
      // A file that cannot be looked at fails the check, named in its event.
      exists = false;
    }
    // The first missing file ends the check and is named in the event.
    if (!exists) {
      ok = false;
      failure = path.string();
      break;
    }
    if (confirmSize) {
      const uint64_t size = filesystem->FileSizeOrZero(path);
      if (size != file->GetSize()) {
        ok = false;
        failure = path.string();
        // An actual size is reported only for a file that exists at the wrong size.
        hasActualSize = true;
        actualSize = size;
        break;
      }
    }
  }
  IsSubsetEvent event(*workInterface_, destPath, confirmSize, failure, hasActualSize, actualSize,
                      ok);
  lock.unlock();
  event.Fire();
  return ok;
}

uint64_t StandardTransfer::GetFileCount() {
  Lock lock = Acquire();
  // 0 until the package has been acquired.
  return data_->package ? data_->package->GetFiles().size() : 0;
}

std::string StandardTransfer::GetNodesJson() {
  std::shared_ptr<NodeListManifest> nodeList;
  TransferOptimizer* optimizer = nullptr;
  {
    Lock lock = Acquire();
    // Both are copied under the lock; the JSON is built after it is released.
    nodeList = data_->nodeList;
    optimizer = data_->behavior.optimizer;
  }
  // A missing or empty node list gives an empty JSON array.
  if (!nodeList || nodeList->GetNodes().empty()) return "[]";
  boost::property_tree::ptree root;
  for (const auto& node : nodeList->GetNodes()) {
    if (!node) continue;
    // Statistics from the optimizer are preferred, when one is configured, to the node's own.
    std::shared_ptr<NodeStatistics> statistics =
        optimizer ? optimizer->GetStatistics(*node) : node->GetStatistics();
    boost::property_tree::ptree tree;
    node->Clone(statistics)->Save(tree);
    // Children under empty keys make ToJson write an array.
    root.push_back({"", std::move(tree)});
  }
  return ToJson(root);
}

// ---- locked forms ----

TransferStatus StandardTransfer::GetStatusLocked(Lock& /*lock*/) {
  return data_->status->Snapshot();
}

TransferStatus StandardTransfer::InitializeLocked(Lock& lock) {
  TransferStatusImpl& status = *data_->status;
  // Initialize acts only on an Initializing transfer without an error whose workflow starts;
  // otherwise the status is answered unchanged and no event fires. The state stays Initializing
  // until OnInitialize.
  if (status.GetState() != TransferState::Initializing ||
      status.GetError() != TransferError::None || !workflow_ || !workflow_->Start()) {
    return GetStatusLocked(lock);
  }
  TransferInitializeEvent event(*workInterface_);
  return FireUnlocked(lock, GetStatusLocked(lock), event);
}

bool StandardTransfer::CheckDestination(const std::string& destPath) const {
  const std::string& stored = data_->params.destPath;
  const bool storedGiven = stored != Unspecified;
  const bool given = destPath != Unspecified;
  // Neither path given fails; two given that differ fail; otherwise one path, or two equal ones,
  // pass.
  if (!storedGiven && !given) return false;
  if (storedGiven && given && stored != destPath) return false;
  return true;
}

TransferStatus StandardTransfer::StartLocked(Lock& lock, const std::string& destPath) {
  TransferStatusImpl& status = *data_->status;
  if (!CheckDestination(destPath) || status.GetState() != TransferState::Initialized ||
      status.GetError() != TransferError::None || !workflow_) {
    return GetStatusLocked(lock);
  }
  // The first destination given is kept, so any later Start must name the same one or leave it
  // unspecified.
  if (data_->params.destPath == Unspecified) data_->params.destPath = destPath;
  status.SetState(TransferState::Transferring);
  // The workflow that OnInitialize paused goes on into the download.
  workflow_->Resume();
  TransferStartEvent event(*workInterface_);
  return FireUnlocked(lock, GetStatusLocked(lock), event);
}

TransferStatus StandardTransfer::PauseLocked(Lock& lock) {
  TransferStatusImpl& status = *data_->status;
  const TransferState state = status.GetState();
  // The state changes only when the workflow agrees to pause.
  if ((state != TransferState::Initializing && state != TransferState::Transferring) ||
      !workflow_ || !workflow_->Pause()) {
    return GetStatusLocked(lock);
  }
  // Initializing maps to InitializingPaused and Transferring to Paused; ResumeLocked maps them
  // back.
  status.SetState(state == TransferState::Initializing ? TransferState::InitializingPaused
                                                       : TransferState::Paused);
  TransferPauseEvent event(*workInterface_);
  return FireUnlocked(lock, GetStatusLocked(lock), event);
}

TransferStatus StandardTransfer::ResumeLocked(Lock& lock) {
  TransferStatusImpl& status = *data_->status;
  const TransferState state = status.GetState();
  // The state changes only when the workflow agrees to resume.
  if ((state != TransferState::InitializingPaused && state != TransferState::Paused) ||
      !workflow_ || !workflow_->Resume()) {
    return GetStatusLocked(lock);
  }
  status.SetState(state == TransferState::InitializingPaused ? TransferState::Initializing
                                                             : TransferState::Transferring);
  TransferResumeEvent event(*workInterface_);
  return FireUnlocked(lock, GetStatusLocked(lock), event);
}

TransferStatus StandardTransfer::RetryLocked(Lock& lock) {
  TransferStatusImpl& status = *data_->status;
  // Only an error recorded as retryable can be retried.
  if (status.GetError() == TransferError::None || !status.IsRetryable()) {
    return GetStatusLocked(lock);
  }
  if (status.GetError() == TransferError::NetworkError && data_->behavior.sessionFactory) {
    // A network error gets a new session before the retry; it stays in place even if the workflow
    // then refuses the retry.
    workInterface_->SetSession(data_->behavior.sessionFactory->Create());
  }
  if (!workflow_ || !workflow_->Retry()) return GetStatusLocked(lock);
  // The error is cleared only once the workflow has taken the retry.
  status.SetError(TransferError::None, false);
  TransferRetryEvent event(*workInterface_);
  return FireUnlocked(lock, GetStatusLocked(lock), event);
}

TransferStatus StandardTransfer::CancelLocked(Lock& lock, bool deleteFiles) {
  TransferStatusImpl& status = *data_->status;
  // Files are removed in every other state and error, an ended transfer included; only a Suspended
  // transfer without an error keeps them.
  if (deleteFiles && !(status.GetState() == TransferState::Suspended &&
                       status.GetError() == TransferError::None)) {
    // The flag is set before the journal is taken, so files registered from now on are removed at
    // once and RecordJournal refuses new entries.
    data_->deleting = true;
    DeleteRegisteredFiles();
  }
  // An ended transfer is not canceled again: no state change and no event, though its files may
  // have been removed above.
  if (IsEndedLocked()) return GetStatusLocked(lock);
  SetEndState(TransferState::Canceled);
  TransferCancelEvent event(*workInterface_, status);
  return FireUnlocked(lock, GetStatusLocked(lock), event);
}

TransferStatus StandardTransfer::SuspendLocked(Lock& lock) {
  TransferStatusImpl& status = *data_->status;
  const TransferState state = status.GetState();
  // Suspending a transfer that was never restored and is still initializing or just initialized
  // cancels it, keeping its files.
  if (!data_->params.restored &&
      (IsInitializingState(state) || state == TransferState::Initialized)) {
    // A fresh transfer that never downloaded is canceled, not suspended.
    return CancelLocked(lock, false);
  }
  // A completed transfer is still suspended, but without an event.
  const bool completed =
      state == TransferState::Completed && status.GetError() == TransferError::None;
  // Other ended transfers stay as they are.
  if (IsEndedLocked() && !completed) return GetStatusLocked(lock);

  // The old interface and data are kept so the event reports the run that ended; NewRun disables
  // the old interface.
  const std::shared_ptr<StandardTransferWorkInterface> oldInterface = workInterface_;
  const std::shared_ptr<StandardTransferData> oldData = data_;
  // The new run takes the same params; restored marks it, so a later Suspend does not cancel it.
  NewRun(oldData->params, oldData->behavior);
  data_->params.restored = true;
  // This also pauses and releases the workflow, so Restore builds a new one.
  SetEndState(TransferState::Suspended);
  // The new run counts from zero once restored; the answer says where the transfer stands: the
  // bytes this run verified, of the package's size.
  TransferStatus snapshot = GetStatusLocked(lock);
  // Example: the old run verified 400 bytes of a 1000-byte package, so the answer says 400 of 1000
  // while the new status counts from zero.
  snapshot.verifiedBytes = oldData->status->GetVerifiedBytes();
  snapshot.totalBytes = oldData->status->GetTotalBytes();
  if (completed) return snapshot;
  TransferSuspendEvent event(*oldInterface, *oldData->status);
  return FireUnlocked(lock, std::move(snapshot), event);
}

TransferStatus StandardTransfer::RestoreLocked(Lock& lock) {
  TransferStatusImpl& status = *data_->status;
  // Restore acts only on a Suspended transfer without an error.
  if (status.GetState() != TransferState::Suspended || status.GetError() != TransferError::None) {
    return GetStatusLocked(lock);
  }
  // A new workflow is built on the current run's interface; its start is not checked, and the
  // state becomes Initializing either way.
  EnsureWorkflow();
  if (workflow_) workflow_->Start();
  status.SetState(TransferState::Initializing);
  TransferRestoreEvent event(*workInterface_);
  return FireUnlocked(lock, GetStatusLocked(lock), event);
}

// ---- reports from works ----

void StandardTransfer::OnPackageAcquire(Lock& lock, const std::shared_ptr<Work>& /*work*/,
                                        const WorkStatus& status) {
  // Reports after the end, or of an unsuccessful work, are ignored.
  if (IsEndedLocked() || status.result != WorkResult::Success) return;
  if (!IsInitializingState(data_->status->GetState())) {
    return Fail(lock, "Transfer::OnPackageAcquire called but transfer is not initializing");
  }
  const auto data = std::dynamic_pointer_cast<PackageStatusData>(status.data);
  if (!data || !data->GetPackage()) {
    return Fail(lock,
                "Transfer::OnPackageAcquire called but data is not PackageStatusData or package "
                "is null");
  }
  const std::shared_ptr<PackageManifest>& package = data->GetPackage();
  // A package for other identifiers is a content error, not an internal one.
  if (package->GetPartnerId() != data_->params.partnerId ||
      package->GetId() != data_->params.packageId) {
    return Fail(lock, "Transfer::OnPackageAcquire called but package does not match ids",
                TransferError::ContentError);
  }
  data_->package = package;
  data_->packageStatement = data->GetStatement();
  const std::string version = package->GetVersionId();
  // The version is taken from the package manifest, replacing the one requested.
  if (version != data_->params.versionId) data_->params.versionId = version;
}

void StandardTransfer::OnNodeListAcquire(Lock& lock, const std::shared_ptr<Work>& /*work*/,
                                         const WorkStatus& status) {
  if (IsEndedLocked() || status.result != WorkResult::Success) return;
  if (!IsInitializingState(data_->status->GetState())) {
    return Fail(lock, "Transfer::OnNodeListAcquire called but transfer is not initializing");
  }
  const auto data = std::dynamic_pointer_cast<NodeListStatusData>(status.data);
  if (!data || !data->GetNodeList()) {
    return Fail(lock,
                "Transfer::OnNodeListAcquire called but data is not NodeListStatusData or "
                "nodelist is null");
  }
  // The list is kept until OnInitialize checks that all three acquisitions have arrived.
  data_->nodeList = data->GetNodeList();
}

void StandardTransfer::OnGeolocation(Lock& lock, const std::shared_ptr<Work>& /*work*/,
                                     const WorkStatus& status) {
  if (IsEndedLocked() || status.result != WorkResult::Success) return;
  if (!IsInitializingState(data_->status->GetState())) {
    return Fail(lock, "Transfer::OnGeolocation called but transfer is not initializing");
  }
  const auto data = std::dynamic_pointer_cast<GeolocationStatusData>(status.data);
  if (!data || !data->GetGeolocation()) {
    return Fail(lock,
                "Transfer::OnGeolocation called but data is not GeolocationStatusData or "
                "geolocation is null");
  }
  // The geolocation is kept until OnInitialize checks that all three acquisitions have arrived.
  data_->geolocation = data->GetGeolocation();
}

void StandardTransfer::OnInitialize(Lock& lock, const std::shared_ptr<Work>& /*work*/,
                                    const WorkStatus& status) {
  if (IsEndedLocked() || status.result != WorkResult::Success) return;
  if (!IsInitializingState(data_->status->GetState())) {
    return Fail(lock, "Transfer::OnInitialize called but transfer is not initializing");
  }
  // Initialization completes only once the package, the node list and the geolocation have all
  // arrived.
  if (!data_->package) return Fail(lock, "Transfer::OnInitialize called but package is missing");
  if (!data_->nodeList) {
    return Fail(lock, "Transfer::OnInitialize called but nodelist is missing");
  }
  if (!data_->geolocation) {
    return Fail(lock, "Transfer::OnInitialize called but geolocation is missing");
  }
  data_->status->SetState(TransferState::Initialized);
  // Only here, with all three present, does the status receive the package.
  data_->status->SetPackage(*data_->package);
  // The workflow waits here until Start resumes it, so nothing is downloaded before a destination
  // is known.
  if (workflow_) workflow_->Pause();
  TransferInitializeCompleteEvent event(*workInterface_);
  lock.unlock();
  event.Fire();
}

void StandardTransfer::OnWorkflowRetryableError(Lock& lock,
                                                const std::shared_ptr<Workflow>& workflow,
                                                const std::shared_ptr<Work>& /*work*/,
                                                const WorkStatus& status) {
  TransferStatusImpl& record = *data_->status;
  // While an error is recorded, further retryable reports are ignored until Retry clears it.
  if (IsEndedLocked() || record.GetError() != TransferError::None) return;
  // A report from any workflow other than the current one, such as one already released, fails the
  // transfer.
  if (!workflow || workflow != workflow_) {
    return Fail(lock, "Transfer::OnWorkflowRetryableError called on wrong workflow");
  }
  if (status.result != WorkResult::RetryableError || status.retry) {
    return Fail(lock, "Transfer::OnWorkflowRetryableError called with incorrect status");
  }
  const auto data = std::dynamic_pointer_cast<TransferStatusData>(status.data);
  if (!data) return Fail(lock, "Transfer::OnWorkflowRetryableError called with invalid data");
  const TransferError error = data->ToTransferError();
  if (error == TransferError::None) {
    return Fail(lock, "Transfer::OnWorkflowRetryableError called with TransferError::None");
  }
  // The error is recorded as retryable, so Retry will accept it.
  record.SetError(error, true, data->GetReason());
  TransferRetryableErrorEvent event(*workInterface_, record, status.data);
  lock.unlock();
  event.Fire();
}

void StandardTransfer::OnWorkComplete(Lock& lock, const std::shared_ptr<Work>& /*work*/,
                                      const WorkStatus& status) {
  // Interrupted works are ignored here, and retryable errors arrive through
  // OnWorkflowRetryableError instead.
  if (IsEndedLocked() || status.result == WorkResult::Interrupted ||
      status.result == WorkResult::RetryableError) {
    return;
  }
  TransferStatusImpl& record = *data_->status;
  if (status.result == WorkResult::Success) {
    // Success counts only when progress, verified and total bytes all equal the package's size.
    if (!IsComplete()) {
      return Fail(lock,
                  "Transfer::OnWorkComplete called with Success result but progress is not "
                  "complete");
    }
    SetEndState(TransferState::Completed);
    TransferCompleteEvent event(*workInterface_, record);
    lock.unlock();
    event.Fire();
    return;
  }
  const auto data = std::dynamic_pointer_cast<TransferStatusData>(status.data);
  if (!data) {
    return Fail(lock,
                "Transfer::OnWorkComplete called with error result but data is not "
                "TransferStatusData");
  }
  const TransferError error = data->ToTransferError();
  if (error == TransferError::None) {
    return Fail(lock,
                "Transfer::OnWorkComplete called with error result but data->ToTransferError() "
                "is None");
  }
  // A fatal error is recorded as not retryable; the workflow is stopped and released, and the
  // state is left as it was.
  record.SetError(error, false, data->GetReason());
  if (workflow_) {
    workflow_->Pause();
    ReleaseWorkflow();
  }
  TransferFatalErrorEvent event(*workInterface_, record, status.data);
  lock.unlock();
  event.Fire();
}

void StandardTransfer::RegisterFile(Lock& lock, const std::string& path) {
  // A file registered this way has an unknown identity and counts as owned.
  RegisterOpenedFile(lock, path, file::FileIdentity(), true);
}

bool StandardTransfer::RegisterOpenedFile(Lock& lock, const std::string& path,
                                          const file::FileIdentity& identity, bool owned) {
  // A file whose identity is known is tied to its first path: the same device and inode under
  // another path is refused, while the same path again is accepted.
  if (identity.Known()) {
    const auto [entry, inserted] =
        data_->openedFiles.emplace(std::make_pair(identity.device, identity.inode), path);
    if (!inserted && entry->second != path) return false;
  }
  // A file not owned is only checked for its identity and never enters the journal.
  if (!owned) return true;
  if (!data_->deleting) {
    JournalEntry entry{path, identity};
    // The entry joins the journal before the hook runs, and whatever the hook answers is ignored.
    data_->journal.push_back(entry);
    // Best effort for a file registered this way: one missing from the journal is only left
    // behind by a later removal, never wrongly removed.
    OnJournalEntry(entry);
    return true;
  }
  // A cancel that deletes the files is under way: this one goes too.
  const std::string destPath = data_->params.destPath;
  file::Filesystem* filesystem = data_->behavior.filesystem;
  WorkLogManager* const log = data_->behavior.logManager;
  const std::string transferId = data_->params.transferId;
  // The lock stays released on return; the removal runs without it.
  lock.unlock();
  if (!filesystem) return true;
  try {
    // The identity is passed only when it is known.
    filesystem->RemoveFileBeneath(destPath, path, identity.Known() ? &identity : nullptr, true);
  } catch (const std::exception& e) {
    // A file that cannot be removed stays, named in the work log; the cancel itself has happened.
    NoteInWorkLog(log, "CanceledFileStays",
                  {{"transferId", transferId}, {"failure", path + ": " + e.what()}});
  }
  return true;
}

std::string StandardTransfer::RecordJournal(Lock& /*lock*/, const JournalEntry& entry) {
  // A cancel that deletes the files has taken the journal already: nothing new may start.
  if (data_->deleting) return "the transfer is being canceled";
  std::string failure = OnJournalEntry(entry);
  if (failure.empty()) data_->journal.push_back(entry);
  return failure;
}

std::string StandardTransfer::OnJournalEntry(const JournalEntry& /*entry*/) {
  // The base hook accepts every entry.
  return std::string();
}

void StandardTransfer::OnCommitted(Lock& /*lock*/) {}

// ---- helpers ----

bool StandardTransfer::IsEndedLocked() const {
  const TransferStatusImpl& status = *data_->status;
  // Only state, error and retryable are filled in for IsEnded.
  TransferStatus probe;
  probe.state = status.GetState();
  probe.error = status.GetError();
  probe.retryable = status.IsRetryable();
  return IsEnded(probe);
}

bool StandardTransfer::IsComplete() const {
  const TransferStatusImpl& status = *data_->status;
  if (!data_->package) return false;
  const TransferState state = status.GetState();
  // Completion is possible only while Transferring or Paused.
  if (state != TransferState::Transferring && state != TransferState::Paused) return false;
  if (status.GetError() != TransferError::None) return false;
  const uint64_t total = data_->package->GetTotalSize();
  // Example: with a package of 1000 bytes, progress, verified and total bytes must all be exactly
  // 1000.
  return status.GetProgressBytes() == total && status.GetVerifiedBytes() == total &&
         status.GetTotalBytes() == total;
}

void StandardTransfer::NewRun(const TransferParams& params, const TransferBehavior& behavior) {
  // The previous run's interface is disabled before a new one replaces it; its works may still
  // hold it.
  if (workInterface_) workInterface_->Disable();
  auto data = std::make_shared<StandardTransferData>(params, behavior, clock_);
  // The interface shares the transfer's mutex, so its reports take the same lock as the public
  // operations.
  auto workInterface = std::make_shared<StandardTransferWorkInterface>(this, lock_, data);
  data_ = std::move(data);
  workInterface_ = std::move(workInterface);
}

void StandardTransfer::EnsureWorkflow() {
  // No workflow is built while one exists or when there is no factory.
  if (workflow_ || !workflowFactory_) return;
  workflow_ = workflowFactory_->Create(workInterface_);
  // The interface receives the workflow's retryable errors through its callback.
  if (workflow_) workflow_->AddRetryableErrorCallback(workInterface_->GetRetryableErrorCallback());
}

void StandardTransfer::ReleaseWorkflow() {
  std::shared_ptr<Workflow> workflow = std::move(workflow_);
  workflow_.reset();
  if (!workflow) return;
  WorkManager* control = data_->behavior.controlWorkManager;
  if (!control) return;  // the last reference goes with this frame
  try {
    // The workflow's works may report on their way out; dropping them here, under the lock of
    // an operation, would run those reports on the caller's thread.
    control->Post([workflow = std::move(workflow)]() mutable { workflow.reset(); });
  } catch (...) {
    // A pool that cannot take the task: the workflow goes with this frame after all.
  }
}

void StandardTransfer::SetEndState(TransferState state) {
  // Ending also pauses and releases the workflow, so no work reports for this run again.
  data_->status->SetState(state);
  if (workflow_) {
    workflow_->Pause();
    ReleaseWorkflow();
  }
}

void StandardTransfer::Fail(Lock& lock, const std::string& message, TransferError error,
                            const std::string& reason) {
  // The error is recorded as not retryable before anything else happens.
  data_->status->SetError(error, false, reason);
  const std::shared_ptr<TransferErrorData> data = MakeTransferErrorData(error, message);
  if (!reason.empty()) data->SetReason(reason);
  TransferFatalErrorEvent event(*workInterface_, *data_->status, data);
  // The workflow is copied so that Abort runs without the lock.
  const std::shared_ptr<Workflow> workflow = workflow_;
  lock.unlock();
  if (workflow) workflow->Abort(WorkStatus(WorkResult::FatalError, data));
  {
    Lock relock(*lock_);
    // Release happens only if no other thread replaced the workflow while the lock was free.
    if (workflow_ == workflow) ReleaseWorkflow();
  }
  // The event fires after the second lock is released too.
  event.Fire();
}

void StandardTransfer::DeleteRegisteredFiles() {
  // The journal is emptied once its claims are taken, so a second cancel finds nothing to remove.
  JournalClaims claims = TransferFileJournal::Claims(data_->journal);
  data_->journal.clear();
  if (claims.stagedFiles.empty() && claims.createdFiles.empty() && claims.createdFolders.empty()) {
    return;
  }
  file::Filesystem* filesystem = data_->behavior.filesystem;
  WorkManager* control = data_->behavior.controlWorkManager;
  // Without a file system or a control pool nothing is removed, though the journal has already
  // been emptied.
  if (!filesystem || !control) return;
  const std::string destPath = data_->params.destPath;
  WorkLogManager* const log = data_->behavior.logManager;
  const std::string transferId = data_->params.transferId;
  // The removal runs on the control pool and captures copies only, never the transfer or its run
  // data.
  control->Post([filesystem, log, transferId, destPath, claims = std::move(claims)] {
    // Temporary files, and only the files the transfer created that still are the ones it
    // wrote; one that cannot go does not keep the others, and is named in the work log.
    for (const std::string& failure : RemoveClaimedFiles(*filesystem, destPath, claims)) {
      NoteInWorkLog(log, "CanceledFileStays", {{"transferId", transferId}, {"failure", failure}});
    }
  });
}

}  // namespace kiv
