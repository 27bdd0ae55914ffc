// Builds the workflow of a verification run around a VerifyTransferWork.
#pragma once

#include "kiv/transfer/transfer_workflow_factory.h"

namespace kiv {

class VerifyTransferWorkflowFactory : public TransferWorkflowFactory {
 public:
  // A StandardWorkflow on the behavior's transfer work pool, running at most maxRunningWorks
  // simple works at once; not started.
  std::shared_ptr<Workflow> Create(
      const std::shared_ptr<TransferWorkInterface>& workInterface) override;
};

}  // namespace kiv
