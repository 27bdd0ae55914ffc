// What the transfer monitor tells its client (the dialog) about a watched transfer; called on the
// monitor's thread.
#pragma once

#include "kiv/transfer/transfer_status.h"

namespace kiv {

class TransferMonitorCallback {
 public:
  virtual ~TransferMonitorCallback() = default;

  virtual void OnTransferProgress(const TransferStatus& status) = 0;
  virtual void OnTransferReady(const TransferStatus& status) = 0;
  virtual void OnTransferError(const TransferStatus& status) = 0;
  virtual void OnTransferEnded(const TransferStatus& status) = 0;
};

}  // namespace kiv
