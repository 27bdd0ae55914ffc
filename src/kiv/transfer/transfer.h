// One download of one package version into one destination folder: the public operations of a
// transfer. Each returns a status snapshot (or an answer); preconditions that fail change nothing.
#pragma once

#include <memory>
#include <string>

#include "kiv/transfer/space_check.h"
#include "kiv/transfer/transfer_status.h"

namespace kiv {

class TransferWorkInterface;

class Transfer {
 public:
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  virtual ~Transfer() = default;

  // Starts the initialization works (manifests, geofence, the file level of the tree).
  virtual TransferStatus Initialize() = 0;
  // Lets an initialized transfer download into the destination ("?" keeps the stored one).
  virtual TransferStatus Start(const std::string& destPath) = 0;
  // Whether the destination has room for the package, counting bytes already allocated there.
  virtual bool CanTransferTo(const std::string& destPath) = 0;
  // The same answer with its figures; all zero, and not enough, until the transfer is
  // Initialized (the package's size is not known before).
  virtual SpaceCheck CheckSpace(const std::string& destPath) = 0;
  // Whether the package holds everything that is in the destination.
  virtual bool IsSuperset(const std::string& destPath, bool ignoreHidden) = 0;
  // Whether the destination holds every file of the package.
  virtual bool IsSubset(const std::string& destPath, bool confirmSize) = 0;
  // Fires the periodic analytics event when its period of active time has passed.
  virtual TransferStatus GetStatus() = 0;
  virtual TransferStatus Cancel(bool deleteFiles) = 0;
  virtual TransferStatus Pause() = 0;
  virtual TransferStatus Resume() = 0;
  virtual TransferStatus Retry() = 0;
  virtual TransferStatus Suspend() = 0;
  virtual TransferStatus Restore() = 0;
  // The current run's interface for works.
  virtual std::shared_ptr<TransferWorkInterface> GetWorkInterface() = 0;
  // The node list with each node's current statistics, as one JSON line ("[]" without nodes).
  virtual std::string GetNodesJson() = 0;
  // The number of files of the package; 0 before its manifest is known.
  virtual uint64_t GetFileCount() = 0;
};

}  // namespace kiv
