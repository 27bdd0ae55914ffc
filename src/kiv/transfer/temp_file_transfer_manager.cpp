// Rebuilding transfers from their stored records.
#include "kiv/transfer/temp_file_transfer_manager.h"

#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer.h"
#include "kiv/transfer/transfer_factory.h"
#include "kiv/transfer/work_log_note.h"

namespace kiv {

namespace {

// A stored record that is there but cannot be used leaves a trace in the work log.
void LogUnreadableRecord(const TransferBehavior& behavior, const std::string& transferId,
                         const std::string& failure) {
  NoteInWorkLog(behavior.logManager, "UnreadableTransferRecord",
                {{"transferId", transferId}, {"failure", failure}});
}

}  // namespace

TempFileTransferManager::TempFileTransferManager(ManifestStore<TransferManifest>* store)
    : store_(store) {}

// The lock is taken before the live lookup and held through the read and the Insert, so a transfer
// rebuilt here is already live for the next caller that gets the lock.
std::shared_ptr<Transfer> TempFileTransferManager::Get(const std::string& transferId,
                                                       const TransferBehavior& behavior) {
  std::lock_guard lock(lock_);
  if (std::shared_ptr<Transfer> live = OfflineTransferManager::Get(transferId, behavior)) {
    return live;
  }
  // Without a store or a transfer factory nothing can be rebuilt, so only live transfers are
  // found.
  if (!store_ || !behavior.transferFactory) return nullptr;
  TransferManifest record;
  std::string failure;
  if (!store_->Read(transferId, record, failure)) {
    // Read can fail without a failure text; such a miss returns null without a work-log line,
    // while a failure with text is logged.
    if (!failure.empty()) LogUnreadableRecord(behavior, transferId, failure);
    return nullptr;
  }
  // Otherwise a record read under key "a" but naming transfer "b" would be inserted under "a"; it
  // is logged as "record names transfer b" and refused.
  if (record.params.transferId != transferId) {
    LogUnreadableRecord(behavior, transferId, "record names transfer " + record.params.transferId);
    return nullptr;
  }
  record.params.restored = true;
  // The restored flag reaches the factory with the parameters; it is set only on this rebuild
  // path.
  std::shared_ptr<Transfer> transfer = behavior.transferFactory->Create(record.params, behavior);
  // A null from Create is returned as is and nothing is inserted, so a later Get reads the record
  // again.
  if (transfer) Insert(transferId, transfer);
  return transfer;
}

}  // namespace kiv
