// The root of a verification.
#include "kiv/pipeline/verify_transfer_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/initialize_verify_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/deferred_work.h"

namespace kiv {

// The same deferred_ is handed to InitializeVerifyWork and added as the second child, so whatever
// the initialization puts into it runs only after the initialization itself.
VerifyTransferWork::VerifyTransferWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(workInterface),
      SequentialWork(workInterface->GetWorkCompleteCallback(), 2),
      deferred_(std::make_shared<DeferredWork>()) {
  // The log manager is added as a further completion callback, beside the work-complete callback
  // given to SequentialWork.
  AddCompleteCallback(workInterface->GetBehavior().logManager);
  AddChild(std::make_shared<InitializeVerifyWork>(workInterface, deferred_));
  AddChild(deferred_);
}

// Only the root describes the full transfer parameters; the file and chunk works below it give
// just the transfer identifier.
void VerifyTransferWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("VerifyTransferWork"));
  tree.put("important", std::string("true"));
  DescribeTransfer(tree);
}

}  // namespace kiv
