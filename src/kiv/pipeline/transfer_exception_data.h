// Status detail of a transfer work whose task ended in an exception: the captured exception and
// the transfer error it stands for.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "kiv/transfer/transfer_status_data.h"
#include "kiv/work/work_exception_data.h"

namespace kiv {

class TransferExceptionData : public TransferStatusData, public WorkExceptionData {
 public:
  TransferExceptionData(std::exception_ptr exception, TransferError error);

  TransferError ToTransferError() const override { return error_; }
  // Writes "transferError" (decimal), then the exception's class name and text.
  void Describe(boost::property_tree::ptree& tree) const override;
  // "error|" + the decimal value + "|" + the exception's class name.
  std::string ToString() const override;
  // The reason set on the detail, else the operation and path of a file exception, else the
  // text of a manifest exception.
  std::string GetReason() const override;

 private:
  const TransferError error_;
};

// The one way works build an exception detail; usually called with std::current_exception().
std::shared_ptr<TransferExceptionData> MakeTransferExceptionData(std::exception_ptr exception,
                                                                 TransferError error);

}  // namespace kiv
