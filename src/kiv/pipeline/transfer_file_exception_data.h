// Status detail of a file operation that ended in an exception: the exception's kind decides the
// transfer error and whether repeating the operation may help.
#pragma once

#include <exception>
#include <memory>

#include "kiv/pipeline/transfer_exception_data.h"
#include "kiv/work/work_status.h"

namespace kiv {

class TransferFileExceptionData : public TransferExceptionData {
 public:
  // Classifies the exception (kiv::file family, allocation failure, anything else).
  explicit TransferFileExceptionData(std::exception_ptr exception);

  bool IsRetryable() const { return retryable_; }

  struct Classification {
    TransferError error;
    bool retryable;
  };
  static Classification Classify(const std::exception_ptr& exception);

 private:
  TransferFileExceptionData(std::exception_ptr exception, Classification classification);

  const bool retryable_;
};

// The status of a file work whose task threw: RetryableError when the classification says
// repeating may help, else FatalError, with the detail. Usually given std::current_exception().
WorkStatus MakeFileExceptionStatus(std::exception_ptr exception);

}  // namespace kiv
