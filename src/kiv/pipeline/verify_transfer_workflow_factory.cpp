// The workflow of a verification run.
#include "kiv/pipeline/verify_transfer_workflow_factory.h"

#include <algorithm>

#include "kiv/pipeline/verify_transfer_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/standard_workflow.h"

namespace kiv {

std::shared_ptr<Workflow> VerifyTransferWorkflowFactory::Create(
    const std::shared_ptr<TransferWorkInterface>& workInterface) {
  const TransferBehavior& behavior = workInterface->GetBehavior();
  auto root = std::make_shared<VerifyTransferWork>(workInterface);
  // Create hands the workflow down the tree; a maxRunningWorks below 1 is refused there.
  return StandardWorkflow::Create(
      root, behavior.transferWorkManager,
      static_cast<uint32_t>(std::max(0, behavior.settings.maxRunningWorks)));
}

}  // namespace kiv
