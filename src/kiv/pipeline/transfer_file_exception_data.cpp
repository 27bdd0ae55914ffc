// Classification of file-operation exceptions into transfer errors.
#include "kiv/pipeline/transfer_file_exception_data.h"

#include <new>

#include "kiv/file/exceptions.h"

namespace kiv {

// Rethrows the stored exception and returns the first catch clause that matches its type, so a
// type caught by an earlier clause never reaches a later one. Only in-use, inaccessible and
// insufficient-space failures come back retryable.
TransferFileExceptionData::Classification TransferFileExceptionData::Classify(
    const std::exception_ptr& exception) {
  try {
    // A null exception_ptr throws nothing, skips every catch and ends at the final return as a
    // non-retryable InternalError.
    if (exception) std::rethrow_exception(exception);
  } catch (const file::BadPathException&) {
    return {TransferError::FileAccessError, false};
  } catch (const file::NotFoundException&) {
    return {TransferError::FileAccessError, false};
  } catch (const file::InUseException&) {
    return {TransferError::FileAccessError, true};
  } catch (const file::InaccessibleException&) {
    return {TransferError::FileAccessError, true};
  } catch (const file::InsufficientSpaceException&) {
    return {TransferError::InsufficientSpace, true};
  } catch (const file::OutOfBoundsException&) {
    return {TransferError::InternalError, false};
  } catch (const file::Exception&) {
    // Any other kiv::file kind not caught above is reported as a WriteError that repeating will
    // not help.
    return {TransferError::WriteError, false};
  } catch (const std::bad_alloc&) {
    return {TransferError::OutOfMemory, false};
  } catch (...) {
    // Any other kind is an internal error.
    return {TransferError::InternalError, false};
  }
  return {TransferError::InternalError, false};
}

// Delegates so that Classify runs once and its single result feeds both the base's error and
// retryable_.
TransferFileExceptionData::TransferFileExceptionData(std::exception_ptr exception)
    : TransferFileExceptionData(exception, Classify(exception)) {}

TransferFileExceptionData::TransferFileExceptionData(std::exception_ptr exception,
                                                     Classification classification)
    : TransferExceptionData(std::move(exception), classification.error),
      retryable_(classification.retryable) {}

WorkStatus MakeFileExceptionStatus(std::exception_ptr exception) {
  auto data = std::make_shared<TransferFileExceptionData>(std::move(exception));
  // For example, an InUseException classifies as {FileAccessError, true}, so the status is
  // RetryableError and carries the detail.
  return WorkStatus(data->IsRetryable() ? WorkResult::RetryableError : WorkResult::FatalError,
                    data);
}

}  // namespace kiv
