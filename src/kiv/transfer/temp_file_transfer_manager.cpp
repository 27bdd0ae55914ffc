// Rebuilding transfers from their stored records.
#include "kiv/transfer/temp_file_transfer_manager.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/analytics/track_event_work.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer.h"
#include "kiv/transfer/transfer_factory.h"

namespace kiv {

namespace {

// A stored record that is there but cannot be used leaves a trace in the work log.
void LogUnreadableRecord(const TransferBehavior& behavior, const std::string& transferId,
                         const std::string& failure) {
  if (!behavior.logManager) return;
  try {
    auto entry = behavior.logManager->CreateEvent(LogManager::kTransferEvent);
    if (!entry) return;
    entry->GetParams().put("event", "UnreadableTransferRecord");
    boost::property_tree::ptree params;
    params.put("transferId", transferId);
    params.put("failure", failure);
    entry->GetParams().put_child("params", params);
    behavior.logManager->PostEvent(std::move(entry));
  } catch (...) {
  }
}

}  // namespace

TempFileTransferManager::TempFileTransferManager(ManifestStore<TransferManifest>* store)
    : store_(store) {}

std::shared_ptr<Transfer> TempFileTransferManager::Get(const std::string& transferId,
                                                       const TransferBehavior& behavior) {
  std::lock_guard lock(lock_);
  if (std::shared_ptr<Transfer> live = OfflineTransferManager::Get(transferId, behavior)) {
    return live;
  }
  if (!store_ || !behavior.transferFactory) return nullptr;
  TransferManifest record;
  std::string failure;
  if (!store_->Read(transferId, record, failure)) {
    if (!failure.empty()) LogUnreadableRecord(behavior, transferId, failure);
    return nullptr;
  }
  if (record.params.transferId != transferId) {
    LogUnreadableRecord(behavior, transferId, "record names transfer " + record.params.transferId);
    return nullptr;
  }
  record.params.restored = true;
  std::shared_ptr<Transfer> transfer = behavior.transferFactory->Create(record.params, behavior);
  if (transfer) Insert(transferId, transfer);
  return transfer;
}

}  // namespace kiv
