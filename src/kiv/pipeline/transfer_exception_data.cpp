// Exception details of transfer works.
#include "kiv/pipeline/transfer_exception_data.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/file/exceptions.h"
#include "kiv/manifest/manifest_exceptions.h"

namespace kiv {

TransferExceptionData::TransferExceptionData(std::exception_ptr exception, TransferError error)
    : WorkExceptionData(std::move(exception)), error_(error) {}

void TransferExceptionData::Describe(boost::property_tree::ptree& tree) const {
  // The error is written first, as its number, before the base adds the exception's own fields.
  tree.put("transferError", static_cast<unsigned>(error_));
  WorkExceptionData::Describe(tree);
}

std::string TransferExceptionData::ToString() const {
  // For example, "error|", the error's number, "|", then the base's text.
  return "error|" + std::to_string(static_cast<unsigned>(error_)) + "|" +
         WorkExceptionData::ToString();
}

std::string TransferExceptionData::GetReason() const {
  // A reason already set on the detail wins. With none, and no exception to rethrow, the empty
  // text is returned at once.
  std::string reason = TransferStatusData::GetReason();
  if (!reason.empty() || !GetException()) return reason;
  try {
    // Rethrowing is how the exception's type is learned from the exception_ptr. Each catch maps
    // one kind to its text, and any other kind gives the empty reason.
    std::rethrow_exception(GetException());
  } catch (const file::Exception& e) {
    return e.Detail();
  } catch (const ManifestException& e) {
    return e.what();
  } catch (...) {
    // Any other kind carries no reason of its own: the empty one below.
  }
  return std::string();
}

std::shared_ptr<TransferExceptionData> MakeTransferExceptionData(std::exception_ptr exception,
                                                                 TransferError error) {
  return std::make_shared<TransferExceptionData>(std::move(exception), error);
}

}  // namespace kiv
