// Forwarding of the service's operations, and the fixed answers for failed creation and unknown
// identifiers.
#include "kiv/engine/transfer_service.h"

#include <exception>
#include <filesystem>
#include <vector>

#include "kiv/engine/engine_container.h"
#include "kiv/engine/stored_transfers.h"
#include "kiv/engine/stored_transfers_internal.h"
#include "kiv/file/filesystem.h"
#include "kiv/settings/constants.h"
#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/offline_transfer_manager.h"
#include "kiv/transfer/stored_record_cleanup.h"
#include "kiv/transfer/stored_transfer.h"
#include "kiv/transfer/transfer.h"
#include "kiv/transfer/journal_cleanup.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/transfer/transfer_manager.h"
#include "kiv/transfer/transfer_manifest.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_sidecar.h"
#include "kiv/transfer/transfer_status_note.h"

namespace kiv {

namespace fs = std::filesystem;

TransferService::TransferService(std::unique_ptr<EngineContainer> container, bool alternative)
    : container_(std::move(container)),
      behavior_(alternative ? &container_->GetAlternativeBehavior() : &container_->GetBehavior()) {}

TransferService::~TransferService() = default;

TransferStatus TransferService::FailedCreationStatus() {
  TransferStatus status;
  status.transferId.clear();
  status.partnerId = Unspecified;
  status.packageId = Unspecified;
  status.versionId = Unspecified;
  status.destPath = Unspecified;
  status.state = TransferState::Unknown;
  status.error = TransferError::InternalError;
  status.retryable = false;
  status.secondsRemaining = -1;
  return status;
}

TransferStatus TransferService::UnknownTransferStatus(const std::string& transferId) {
  TransferStatus status;
  status.transferId = transferId;
  status.partnerId = Unspecified;
  status.packageId = Unspecified;
  status.versionId = Unspecified;
  status.destPath.clear();
  status.state = TransferState::Unknown;
  status.error = TransferError::None;
  status.retryable = false;
  status.secondsRemaining = -1;
  return status;
}

std::shared_ptr<Transfer> TransferService::Find(const std::string& transferId) {
  return container_->GetTransferManager().Get(transferId, *behavior_);
}

TransferStatus TransferService::CreateTransfer(const std::string& partnerId,
                                               const std::string& packageId) {
  return CreateTransfer(partnerId, packageId, Unspecified);
}

TransferStatus TransferService::CreateTransfer(const std::string& partnerId,
                                               const std::string& packageId,
                                               const std::string& versionId) {
  TransferParams params;
  params.partnerId = partnerId;
  params.packageId = packageId;
  params.versionId = versionId;
  std::shared_ptr<Transfer> transfer;
  try {
    transfer = container_->GetTransferManager().Create(params, *behavior_);
  } catch (const std::exception&) {
    // A transfer that cannot be made (out of memory, say) is the failed-creation answer, not an
    // exception through the facade.
    transfer.reset();
  }
  if (!transfer) return FailedCreationStatus();
  return transfer->Initialize();
}

bool TransferService::CanTransferTo(const std::string& transferId, const std::string& destPath) {
  auto transfer = Find(transferId);
  return transfer && transfer->CanTransferTo(destPath);
}

SpaceCheck TransferService::CheckSpace(const std::string& transferId, const std::string& destPath) {
  auto transfer = Find(transferId);
  return transfer ? transfer->CheckSpace(destPath) : SpaceCheck();
}

TransferStatus TransferService::StartTransfer(const std::string& transferId) {
  return StartTransfer(transferId, Unspecified);
}

TransferStatus TransferService::StartTransfer(const std::string& transferId,
                                              const std::string& destPath) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Start(destPath) : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::GetTransferStatus(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->GetStatus() : UnknownTransferStatus(transferId);
}

std::string TransferService::GetNodesJson(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->GetNodesJson() : std::string("[]");
}

uint64_t TransferService::GetFileCount(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->GetFileCount() : 0;
}

TransferStatus TransferService::PauseTransfer(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Pause() : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::ResumeTransfer(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Resume() : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::RetryTransfer(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Retry() : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::SuspendTransfer(const std::string& transferId) {
  auto transfer = Find(transferId);
  if (!transfer) return UnknownTransferStatus(transferId);
  if (auto* stored = dynamic_cast<StoredTransfer*>(transfer.get())) return stored->SuspendNoting();
  return transfer->Suspend();
}

TransferStatus TransferService::RestoreTransfer(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Restore() : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::CancelTransfer(const std::string& transferId, bool deleteFiles) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Cancel(deleteFiles) : UnknownTransferStatus(transferId);
}

bool TransferService::RemoveStoredTransfer(const std::string& transferId, bool deleteFiles,
                                           std::string* failure) {
  const auto fail = [failure](const std::string& why) {
    if (failure) *failure = why;
    return false;
  };
  if (failure) failure->clear();
  // The live transfer alone; a transfer is never rebuilt from its record for this.
  if (auto* manager = dynamic_cast<OfflineTransferManager*>(&container_->GetTransferManager())) {
    if (auto live = manager->OfflineTransferManager::Get(transferId, *behavior_)) {
      if (!IsEnded(live->GetStatus())) return fail("transfer " + transferId + " is running");
    }
  }
  ManifestStore<TransferManifest>& store = container_->GetRecordStore();
  TransferManifest record;
  std::string unreadable;
  const bool read = store.Read(transferId, record, unreadable);
  if (read && record.params.transferId != transferId) {
    unreadable = "it names transfer " + record.params.transferId;
  }
  if (!unreadable.empty()) {
    // A record that cannot be used goes with its sidecar and journal; the answer's note says so.
    const fs::path root = behavior_->filesystem ? behavior_->filesystem->TempFolder() : fs::path();
    if (root.empty()) return fail("record of " + transferId + ": " + unreadable);
    const fs::path folder = file::Filesystem::Join(root, behavior_->settings.transfersFolder);
    // Before the record: its removal prunes the folder once nothing else is left in it.
    RemoveLegacyStatusNote(folder, transferId);
    std::string note;
    const bool removed =
        RemoveBrokenRecord(store, folder, transferId, unreadable, deleteFiles, note);
    if (failure) *failure = note;
    return removed;
  }
  if (!read) {
    if (behavior_->filesystem) {
      // A sidecar without a record is what a run that died between writing the two leaves:
      // nothing can resume it, so it goes too; the answer stays that there is no such transfer.
      const fs::path root = behavior_->filesystem->TempFolder();
      if (!root.empty()) {
        const fs::path folder = file::Filesystem::Join(root, behavior_->settings.transfersFolder);
        TransferSidecar::Remove(TransferSidecar::PathOf(folder, transferId));
        RemoveLegacyStatusNote(folder, transferId);
      }
    }
    return fail("no stored transfer " + transferId);
  }
  file::Filesystem* filesystem = behavior_->filesystem;
  if (!filesystem) return fail("no file system");
  const fs::path root = filesystem->TempFolder();
  if (root.empty()) return fail("no folder for records");
  const fs::path folder = file::Filesystem::Join(root, behavior_->settings.transfersFolder);
  const fs::path journal = TransferFileJournal::PathOf(folder, transferId);
  if (deleteFiles) {
    std::vector<JournalEntry> entries;
    try {
      entries = TransferFileJournal::Read(journal);
    } catch (const std::exception& e) {
      return fail("journal of " + transferId + ": " + e.what());
    }
    // Its temporary files, the files it created that still are the ones it wrote (never one that
    // stood there before it, or that a later transfer has written since), and the folders it
    // made that are left empty.
    const std::vector<std::string> notRemoved = RemoveClaimedFiles(
        *filesystem, record.params.destPath, TransferFileJournal::Claims(entries));
    // The record and the journal stay while a file of the transfer could not go, so that the
    // removal can be tried again.
    if (!notRemoved.empty()) {
      std::string list;
      for (const std::string& one : notRemoved) list += (list.empty() ? "" : "; ") + one;
      return fail("could not remove " + list);
    }
    // A later transfer completed into the same destination: the files there are its now.
    std::string supersededBy;
    for (const JournalEntry& entry : entries) {
      if (entry.kind == JournalKind::Superseded) supersededBy = entry.path;
    }
    if (!supersededBy.empty() && failure) {
      *failure = "canceled " + transferId + "; transfer " + supersededBy +
                 " has since completed into " + record.params.destPath +
                 ", so only the temporary files of " + transferId +
                 " were deleted and the files there stay";
    }
  }
  // The sidecar before the record: a record left without it could be resumed without the
  // trusted keys it was started with, so the record stays while the sidecar cannot go.
  std::string sidecarFailure;
  if (!TransferSidecar::Remove(TransferSidecar::PathOf(folder, transferId), &sidecarFailure)) {
    return fail("the sidecar of " + transferId + " stays: " + sidecarFailure);
  }
  TransferFileJournal::Remove(journal);
  RemoveLegacyStatusNote(folder, transferId);
  if (!store.Remove(transferId)) return fail("could not remove the record of " + transferId);
  return true;
}

fs::path TransferService::RecordsFolder() const {
  if (!behavior_->filesystem) return fs::path();
  const fs::path root = behavior_->filesystem->TempFolder();
  if (root.empty()) return root;
  return file::Filesystem::Join(root, behavior_->settings.transfersFolder);
}

bool TransferService::ListStoredTransfers(std::vector<StoredTransferEntry>& entries,
                                          std::string& failure) {
  return kiv::ListStoredTransfers(container_->GetRecordStore(), RecordsFolder(), entries,
                                  failure);
}

std::string TransferService::StoredDestination(const std::string& transferId) {
  return kiv::StoredDestination(container_->GetRecordStore(), transferId);
}

bool TransferService::NoteStoredStatus(const std::string& transferId, const TransferStatus& status,
                                       std::string* failure) {
  const auto fail = [failure](const std::string& why) {
    if (failure) *failure = why;
    return false;
  };
  if (failure) failure->clear();
  TransferManifest record;
  std::string unreadable;
  if (!container_->GetRecordStore().Read(transferId, record, unreadable)) {
    return unreadable.empty() ? false : fail("the record of " + transferId + ": " + unreadable);
  }
  if (record.params.transferId != transferId) {
    return fail("the record of " + transferId + " names transfer " + record.params.transferId);
  }
  const fs::path folder = RecordsFolder();
  if (folder.empty()) return fail("there is no folder for the transfer's records");
  try {
    NoteTransferStatus(folder, transferId, status);
  } catch (const TransferSidecarException& e) {
    return fail(e.what());
  }
  return true;
}

TransferBehavior TransferService::GetBehavior() const { return *behavior_; }

}  // namespace kiv
