// The transfer service as its clients (the dialog, the transfer monitor) see it. No operation
// raises for an unknown identifier: each answers a fixed snapshot instead.
#pragma once

#include <string>

#include "kiv/transfer/transfer_status.h"

namespace kiv {

class TransferContract {
 public:
  virtual ~TransferContract() = default;

  // The same with version "?" (the current version).
  virtual TransferStatus CreateTransfer(const std::string& partnerId,
                                        const std::string& packageId) = 0;
  virtual TransferStatus CreateTransfer(const std::string& partnerId, const std::string& packageId,
                                        const std::string& versionId) = 0;
  virtual bool CanTransferTo(const std::string& transferId, const std::string& destPath) = 0;
  // The same with destination "?" (the transfer's own).
  virtual TransferStatus StartTransfer(const std::string& transferId) = 0;
  virtual TransferStatus StartTransfer(const std::string& transferId,
                                       const std::string& destPath) = 0;
  virtual TransferStatus GetTransferStatus(const std::string& transferId) = 0;
  virtual TransferStatus PauseTransfer(const std::string& transferId) = 0;
  virtual TransferStatus ResumeTransfer(const std::string& transferId) = 0;
  virtual TransferStatus RetryTransfer(const std::string& transferId) = 0;
  virtual TransferStatus SuspendTransfer(const std::string& transferId) = 0;
  virtual TransferStatus RestoreTransfer(const std::string& transferId) = 0;
  virtual TransferStatus CancelTransfer(const std::string& transferId, bool deleteFiles) = 0;
};

}  // namespace kiv
