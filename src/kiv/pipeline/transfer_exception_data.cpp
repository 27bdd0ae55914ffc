// Exception details of transfer works.
#include "kiv/pipeline/transfer_exception_data.h"

#include <boost/property_tree/ptree.hpp>

namespace kiv {

TransferExceptionData::TransferExceptionData(std::exception_ptr exception, TransferError error)
    : WorkExceptionData(std::move(exception)), error_(error) {}

void TransferExceptionData::Describe(boost::property_tree::ptree& tree) const {
  tree.put("transferError", static_cast<unsigned>(error_));
  WorkExceptionData::Describe(tree);
}

std::string TransferExceptionData::ToString() const {
  return "error|" + std::to_string(static_cast<unsigned>(error_)) + "|" +
         WorkExceptionData::ToString();
}

std::shared_ptr<TransferExceptionData> MakeTransferExceptionData(std::exception_ptr exception,
                                                                 TransferError error) {
  return std::make_shared<TransferExceptionData>(std::move(exception), error);
}

}  // namespace kiv
