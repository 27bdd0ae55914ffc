// Creates transfers under fresh identifiers, finds them again (or rebuilds them from their stored
// records) and suspends them all when the engine shuts down.
#pragma once

#include <memory>
#include <string>

namespace kiv {

class Transfer;
class TransferBehavior;
class TransferParams;

class TransferManager {
 public:
  TransferManager() = default;
  TransferManager(const TransferManager&) = delete;
  TransferManager& operator=(const TransferManager&) = delete;
  virtual ~TransferManager() = default;

  // The identifier in params is replaced by a new one; empty when no transfer was made.
  virtual std::shared_ptr<Transfer> Create(const TransferParams& params,
                                           const TransferBehavior& behavior) = 0;
  // The live transfer, or one rebuilt from its record (the behavior is used only then); empty
  // when none.
  virtual std::shared_ptr<Transfer> Get(const std::string& transferId,
                                        const TransferBehavior& behavior) = 0;
  // Called once, before the engine tears anything down.
  virtual void Shutdown() = 0;
};

}  // namespace kiv
