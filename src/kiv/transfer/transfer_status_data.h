// Status detail of a transfer work's failing or retryable result: it says which TransferError the
// transfer should take on.
#pragma once

#include <string>

#include "kiv/transfer/transfer_error.h"
#include "kiv/work/work_status_data.h"

namespace kiv {

class TransferStatusData : public virtual WorkStatusData {
 public:
  virtual TransferError ToTransferError() const = 0;

  // What failed, in one sentence for the person at the client (which file and chunk, which
  // package or version the manifest host does not know); empty when the error says it all.
  // Set once, before the detail is reported.
  virtual std::string GetReason() const { return reason_; }
  void SetReason(std::string reason) { reason_ = std::move(reason); }

 private:
  std::string reason_;
};

}  // namespace kiv
