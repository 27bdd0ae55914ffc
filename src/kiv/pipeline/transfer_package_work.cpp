// The root of a package transfer.
#include "kiv/pipeline/transfer_package_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/allow_execute_work.h"
#include "kiv/pipeline/initialize_transfer_work.h"
#include "kiv/pipeline/prepare_destination_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/deferred_work.h"

namespace kiv {

TransferPackageWork::TransferPackageWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(workInterface),
      SequentialWork(workInterface->GetWorkCompleteCallback(), 4),
      deferred_(std::make_shared<DeferredWork>()) {
  const TransferBehavior& behavior = workInterface->GetBehavior();
  AddCompleteCallback(behavior.logManager);
  AddChild(std::make_shared<InitializeTransferWork>(workInterface, deferred_));
  // Queued when initialization ends, while the workflow waits paused for Start; it runs first
  // once the transfer has its destination.
  AddChild(std::make_shared<PrepareDestinationWork>(workInterface));
  AddChild(deferred_);
  if (behavior.settings.allowExecute) AddChild(std::make_shared<AllowExecuteWork>(workInterface));
}

void TransferPackageWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("TransferPackageWork"));
  tree.put("important", std::string("true"));
  DescribeTransfer(tree);
}

}  // namespace kiv
