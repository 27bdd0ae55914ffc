// Writing and removing a transfer's record and sidecar around Start and Cancel.
#include "kiv/transfer/stored_transfer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "kiv/file/filesystem.h"
#include "kiv/transfer/standard_transfer_data.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/transfer/transfer_sidecar.h"
#include "kiv/transfer/transfer_status_impl.h"
#include "kiv/transfer/transfer_status_note.h"
#include "kiv/transfer/work_log_note.h"

namespace kiv {

StoredTransfer::StoredTransfer(const TransferParams& params, const TransferBehavior& behavior,
                               TransferWorkflowFactory* workflowFactory,
                               ManifestStore<TransferManifest>* store, MillisecondClock clock)
    : StandardTransfer(params, behavior, workflowFactory, std::move(clock)),
      store_(store),
      askedVersion_(params.versionId) {}

bool StoredTransfer::RecordStands(const TransferParams& params) {
  // A restored transfer starts again under the record it was rebuilt from (or that its suspended
  // run wrote); the store never replaces a record, so that one stands.
  if (!params.restored) return false;
  TransferManifest existing;
  return store_->Read(params.transferId, existing) &&
         existing.params.transferId == params.transferId;
}

TransferStatus StoredTransfer::Start(const std::string& destPath) {
  Lock lock = Acquire();
  const bool wasInitialized = GetData()->status->GetState() == TransferState::Initialized &&
                              GetData()->status->GetError() == TransferError::None;
  TransferStatus snapshot = StartLocked(lock, destPath);
  if (!wasInitialized || snapshot.state != TransferState::Transferring || !store_) {
    return snapshot;
  }
  // The record holds the parameters of this moment: the destination just adopted and the
  // package's real version.
  if (!lock.owns_lock()) lock.lock();
  TransferManifest record;
  record.params = GetData()->params;
  lock.unlock();
  // The sidecar first: a record never stands without the options it was started with, or a later
  // run would take it for a record from before options were kept and resume a transfer started
  // under trusted keys without them.
  const bool fresh = !record.params.restored;
  std::string failure = fresh ? WriteSidecar(record.params) : std::string();
  const bool recorded =
      failure.empty() &&
      (store_->Write(record.params.transferId, record, failure) || RecordStands(record.params));
  if (!recorded) {
    // Best effort: a sidecar without its record is never resumed, and canceling the identifier
    // removes it.
    if (fresh) TransferSidecar::Remove(SidecarPath());
    // A transfer without its record could not be resumed or cleaned up by a later run: it ends
    // here, with the storage error, rather than run on unrecorded.
    lock.lock();
    if (GetData()->status->GetState() == TransferState::Transferring) {
      const bool full = failure.find(std::strerror(ENOSPC)) != std::string::npos ||
                        failure.find(std::strerror(EDQUOT)) != std::string::npos;
      Fail(lock, "StoredTransfer::Start could not write the record: " + failure,
           full ? TransferError::InsufficientSpace : TransferError::WriteError,
           "the transfer's record cannot be written: " + failure);
      if (!lock.owns_lock()) lock.lock();
      return GetStatusLocked(lock);
    }
    return snapshot;
  }
  // A cancel may have come while the start event fired or the record was being written; it
  // removed no record then, and a later engine would restore the canceled transfer as suspended.
  lock.lock();
  const bool canceled = recordCanceled_ || GetData()->status->GetState() == TransferState::Canceled;
  lock.unlock();
  if (canceled) {
    // The record last: its removal prunes the folder once nothing else is left in it.
    CloseJournal();
    TransferFileJournal::Remove(JournalPath());
    TransferSidecar::Remove(SidecarPath());
    store_->Remove(record.params.transferId);
  }
  return snapshot;
}

TransferStatus StoredTransfer::Cancel(bool deleteFiles) {
  Lock lock = Acquire();
  TransferStatus snapshot = CancelLocked(lock, deleteFiles);
  const bool keepsRecord =
      snapshot.state == TransferState::Suspended && snapshot.error == TransferError::None;
  if (!lock.owns_lock()) lock.lock();
  // Seen by a Start that is still writing the record (a canceled completed or failed transfer
  // keeps its state, so the state alone does not tell).
  if (!keepsRecord) recordCanceled_ = true;
  lock.unlock();
  if (store_ && !keepsRecord) {
    // The journal and the sidecar first: the record's removal prunes the folder once nothing is
    // left in it.
    CloseJournal();
    TransferFileJournal::Remove(JournalPath());
    TransferSidecar::Remove(SidecarPath());
    store_->Remove(snapshot.transferId);
  }
  return snapshot;
}

TransferStatus StoredTransfer::SuspendNoting() {
  Lock lock = Acquire();
  // Only a run that this call suspends has anything to note: suspending again answers the new
  // run's zeros.
  const bool wasSuspended = GetData()->status->GetState() == TransferState::Suspended;
  WorkLogManager* const log = GetData()->behavior.logManager;
  TransferStatus snapshot = SuspendLocked(lock);
  if (lock.owns_lock()) lock.unlock();
  if (wasSuspended || snapshot.state != TransferState::Suspended || !store_) return snapshot;
  const std::filesystem::path folder = RecordsFolder();
  // The record is written after the sidecar: while it does not stand, a start may still be
  // writing the sidecar, and there is no stored transfer to note.
  TransferManifest record;
  if (folder.empty() || !store_->Read(snapshot.transferId, record) ||
      record.params.transferId != snapshot.transferId) {
    return snapshot;
  }
  try {
    NoteTransferStatus(folder, snapshot.transferId, snapshot);
  } catch (const TransferSidecarException& e) {
    NoteInWorkLog(log, "StatusNoteNotWritten",
                  {{"transferId", snapshot.transferId}, {"failure", e.what()}});
  }
  return snapshot;
}

std::filesystem::path StoredTransfer::RecordsFolder() {
  Lock lock = Acquire();
  const TransferBehavior& behavior = GetData()->behavior;
  if (!behavior.filesystem) return std::filesystem::path();
  const std::filesystem::path root = behavior.filesystem->TempFolder();
  if (root.empty()) return std::filesystem::path();
  return file::Filesystem::Join(root, behavior.settings.transfersFolder);
}

std::filesystem::path StoredTransfer::JournalPath() {
  Lock lock = Acquire();
  // Found once: every file of the run appends to the same journal, beside the same record.
  if (!journalPath_.empty()) return journalPath_;
  const std::filesystem::path folder = RecordsFolder();
  if (folder.empty()) return folder;
  journalPath_ = TransferFileJournal::PathOf(folder, GetData()->params.transferId);
  return journalPath_;
}

std::filesystem::path StoredTransfer::SidecarPath() {
  Lock lock = Acquire();
  const std::filesystem::path folder = RecordsFolder();
  if (folder.empty()) return folder;
  return TransferSidecar::PathOf(folder, GetData()->params.transferId);
}

std::string StoredTransfer::WriteSidecar(const TransferParams& params) {
  const std::filesystem::path path = SidecarPath();
  if (path.empty()) return "there is no folder for the transfer's records";
  TransferSidecar sidecar;
  sidecar.transferId = params.transferId;
  {
    Lock lock = Acquire();
    sidecar.options =
        TransferStartOptions::FromSettings(GetData()->behavior.settings, askedVersion_);
  }
  try {
    TransferSidecar::Write(path, sidecar);
  } catch (const TransferSidecarException& e) {
    return e.what();
  }
  return std::string();
}

std::string StoredTransfer::OnJournalEntry(const JournalEntry& entry) {
  if (!store_) return std::string();
  if (entry.kind == JournalKind::Created && !entry.identity.Known()) return std::string();
  try {
    const std::filesystem::path journal = JournalPath();
    if (journal.empty()) return std::string();
    // Opened once for the run: a file costs one write, not an open, a write and a close.
    std::lock_guard lock(journalLock_);
    if (journalFd_ < 0) journalFd_ = TransferFileJournal::OpenForAppend(journal);
    TransferFileJournal::AppendTo(journalFd_, journal, entry);
  } catch (const std::exception& e) {
    return std::string("the journal of the transfer's files cannot be written: ") + e.what();
  }
  return std::string();
}

void StoredTransfer::OnCommitted(Lock& /*lock*/) {
  if (!store_) return;
  const std::filesystem::path folder = RecordsFolder();
  if (folder.empty()) return;
  const std::string self = GetData()->params.transferId;
  const std::filesystem::path destination = GetData()->params.destPath;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
    const std::filesystem::path journal = item.path();
    if (journal.extension() != TransferFileJournal::kSuffix) continue;
    const std::string other = journal.stem().string();
    if (other == self) continue;
    TransferManifest record;
    if (!store_->Read(other, record)) continue;
    std::error_code same;
    if (!std::filesystem::equivalent(record.params.destPath, destination, same) || same) {
      continue;
    }
    try {
      JournalEntry superseded;
      superseded.kind = JournalKind::Superseded;
      superseded.path = self;
      TransferFileJournal::Append(journal, superseded);
    } catch (const std::exception& e) {
      // Its claims stay; a cancel of it with file deletion still removes a final file only while
      // it is the very file that transfer renamed there.
      NoteInWorkLog(GetData()->behavior.logManager, "SupersededClaimsKept",
                    {{"transferId", other}, {"by", self}, {"failure", e.what()}});
    }
  }
}

void StoredTransfer::CloseJournal() {
  std::lock_guard lock(journalLock_);
  if (journalFd_ >= 0) ::close(journalFd_);
  journalFd_ = -1;
}

StoredTransfer::~StoredTransfer() { CloseJournal(); }

}  // namespace kiv
