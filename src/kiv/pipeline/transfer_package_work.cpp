// The root of a package transfer.
#include "kiv/pipeline/transfer_package_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/allow_execute_work.h"
#include "kiv/pipeline/check_destination_work.h"
#include "kiv/pipeline/commit_staged_files_work.h"
#include "kiv/pipeline/destination_plan.h"
#include "kiv/pipeline/initialize_transfer_work.h"
#include "kiv/pipeline/prepare_destination_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/deferred_work.h"

namespace kiv {

TransferPackageWork::TransferPackageWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(workInterface),
      SequentialWork(workInterface->GetWorkCompleteCallback(), 6),
      deferred_(std::make_shared<DeferredWork>()) {
  const TransferBehavior& behavior = workInterface->GetBehavior();
  AddCompleteCallback(behavior.logManager);
  AddChild(std::make_shared<InitializeTransferWork>(workInterface, deferred_));
  // Queued when initialization ends, while the workflow waits paused for Start; it runs first
  // once the transfer has its destination.
  AddChild(std::make_shared<PrepareDestinationWork>(workInterface));
  // Files are written to temporary files beside their final names and renamed over them once
  // every file has verified; what is in the destination is looked at before anything is written.
  const auto plan = std::make_shared<DestinationPlan>();
  AddChild(std::make_shared<CheckDestinationWork>(workInterface, plan));
  AddChild(deferred_);
  AddChild(std::make_shared<CommitStagedFilesWork>(workInterface, plan));
  if (behavior.settings.allowExecute) AddChild(std::make_shared<AllowExecuteWork>(workInterface));
}

void TransferPackageWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("TransferPackageWork"));
  tree.put("important", std::string("true"));
  DescribeTransfer(tree);
}

}  // namespace kiv
