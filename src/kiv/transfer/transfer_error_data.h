// A transfer error with its message: what guard failures and works attach to a failing status.
#pragma once

#include <memory>
#include <string>

#include "kiv/transfer/transfer_status_data.h"
#include "kiv/work/work_error_data.h"

namespace kiv {

class TransferErrorData : public TransferStatusData, public WorkErrorData {
 public:
  TransferErrorData(TransferError error, std::string errorMessage);

  TransferError ToTransferError() const override { return error_; }
  // Writes "transferError" (the decimal value), then "errorMessage".
  void Describe(boost::property_tree::ptree& tree) const override;
  // "error|" + the decimal value + "|" + the message.
  std::string ToString() const override;

 private:
  TransferError error_;
};

// The one way works and the transfer build error details.
std::shared_ptr<TransferErrorData> MakeTransferErrorData(TransferError error,
                                                         std::string errorMessage);

}  // namespace kiv
