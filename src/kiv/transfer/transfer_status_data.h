// Status detail of a transfer work's failing or retryable result: it says which TransferError the
// transfer should take on.
#pragma once

#include "kiv/transfer/transfer_error.h"
#include "kiv/work/work_status_data.h"

namespace kiv {

class TransferStatusData : public virtual WorkStatusData {
 public:
  virtual TransferError ToTransferError() const = 0;
};

}  // namespace kiv
