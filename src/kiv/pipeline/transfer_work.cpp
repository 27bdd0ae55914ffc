// How every work of the pipeline reaches its transfer and describes its part.
#include "kiv/pipeline/transfer_work.h"

#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

TransferWork::TransferWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : workInterface_(std::move(workInterface)) {
  if (!workInterface_) {
    throw std::invalid_argument("TransferWork constructed without a work interface");
  }
}

TransferWork::~TransferWork() = default;

// A copy taken under the transfer's lock: the version and the destination may change while a
// description is written on the log's threads.
void TransferWork::DescribeTransfer(boost::property_tree::ptree& tree) const {
  workInterface_->GetParams().Describe(tree);
}

// The identifier never changes during a run, so the chunk works read it without the lock.
void TransferWork::DescribeTransferId(boost::property_tree::ptree& tree) const {
  workInterface_->GetParamsRef().DescribeTransferId(tree);
}

}  // namespace kiv
