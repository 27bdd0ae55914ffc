// Keeps every live transfer in one map under its identifier for as long as the manager lives, and
// suspends them all at shutdown.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kiv/transfer/transfer_manager.h"

namespace kiv {

class OfflineTransferManager : public TransferManager {
 public:
  OfflineTransferManager();

  // Empty while shutting down; otherwise a new transfer from the behavior's transfer factory
  // under a new identifier (a collision draws again).
  std::shared_ptr<Transfer> Create(const TransferParams& params,
                                   const TransferBehavior& behavior) override;
  // The live transfer; empty while shutting down.
  std::shared_ptr<Transfer> Get(const std::string& transferId,
                                const TransferBehavior& behavior) override;
  // Suspends every live transfer, without the manager's lock.
  void Shutdown() override;

 protected:
  // The identifier source; tests replace it to force collisions.
  virtual std::string MakeTransferId();
  // Under the lock: inserts unless present; answers whether it inserted.
  bool Insert(const std::string& transferId, const std::shared_ptr<Transfer>& transfer);

  std::recursive_mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<Transfer>> live_;
  bool shuttingDown_ = false;
};

}  // namespace kiv
