// The error detail of guard failures and works.
#include "kiv/transfer/transfer_error_data.h"

#include <boost/property_tree/ptree.hpp>

namespace kiv {

TransferErrorData::TransferErrorData(TransferError error, std::string errorMessage)
    : WorkErrorData(std::move(errorMessage)), error_(error) {}

void TransferErrorData::Describe(boost::property_tree::ptree& tree) const {
  // The cast writes the enum as its number, and it comes before the base's own fields.
  tree.put("transferError", std::to_string(static_cast<unsigned>(error_)));
  WorkErrorData::Describe(tree);
}

std::string TransferErrorData::ToString() const {
  // An error with value 3 and message "disk full" gives "error|3|disk full".
  return "error|" + std::to_string(static_cast<unsigned>(error_)) + "|" + GetErrorMessage();
}

std::shared_ptr<TransferErrorData> MakeTransferErrorData(TransferError error,
                                                         std::string errorMessage) {
  // Shared ownership lets the same detail be attached to a status and kept by the work that built
  // it.
  return std::make_shared<TransferErrorData>(error, std::move(errorMessage));
}

}  // namespace kiv
