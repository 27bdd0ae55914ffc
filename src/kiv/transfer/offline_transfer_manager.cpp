// The map of live transfers.
#include "kiv/transfer/offline_transfer_manager.h"

#include <utility>
#include <vector>

#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer.h"
#include "kiv/transfer/transfer_factory.h"
#include "kiv/transfer/transfer_params.h"

namespace kiv {

// A maximum load factor of 1 makes the map rehash once it holds more entries than buckets.
OfflineTransferManager::OfflineTransferManager() { live_.max_load_factor(1.0f); }

std::string OfflineTransferManager::MakeTransferId() { return NewTransferId(); }

bool OfflineTransferManager::Insert(const std::string& transferId,
                                    const std::shared_ptr<Transfer>& transfer) {
  // emplace leaves an existing entry untouched and answers false then, so a colliding identifier
  // never replaces a live transfer.
  return live_.emplace(transferId, transfer).second;
}

std::shared_ptr<Transfer> OfflineTransferManager::Create(const TransferParams& params,
                                                         const TransferBehavior& behavior) {
  std::lock_guard lock(lock_);
  if (shuttingDown_ || !behavior.transferFactory) return nullptr;
  // Each pass draws a new identifier and builds a new transfer; the loop ends only when the
  // factory answers null or an insert succeeds, and a transfer that lost a collision is dropped.
  for (;;) {
    // A fresh copy on each pass leaves the caller's params unchanged and gives each attempt only
    // its own identifier.
    TransferParams copy = params;
    copy.transferId = MakeTransferId();
    std::shared_ptr<Transfer> transfer = behavior.transferFactory->Create(copy, behavior);
    if (!transfer) return nullptr;
    if (Insert(copy.transferId, transfer)) return transfer;
  }
}

std::shared_ptr<Transfer> OfflineTransferManager::Get(const std::string& transferId,
                                                      const TransferBehavior& /*behavior*/) {
  std::lock_guard lock(lock_);
  // After Shutdown the transfers stay in the map, but Get answers null for all of them.
  if (shuttingDown_) return nullptr;
  const auto found = live_.find(transferId);
  return found == live_.end() ? nullptr : found->second;
}

void OfflineTransferManager::Shutdown() {
  // A copy taken under the lock: a Get that rebuilds a transfer meanwhile cannot disturb the
  // walk, and Suspend fires its events without the manager's lock.
  std::vector<std::shared_ptr<Transfer>> transfers;
  {
    std::lock_guard lock(lock_);
    shuttingDown_ = true;
    transfers.reserve(live_.size());
    for (const auto& entry : live_) transfers.push_back(entry.second);
  }
  // Each Suspend runs with the lock released, so a transfer's events can reach the manager again
  // without waiting on this lock.
  for (const auto& transfer : transfers) transfer->Suspend();
}

}  // namespace kiv
