// Builds the workflow of a package transfer run around a TransferPackageWork.
#pragma once

#include "kiv/transfer/transfer_workflow_factory.h"

namespace kiv {

class TransferPackageWorkflowFactory : public TransferWorkflowFactory {
 public:
  // A StandardWorkflow on the behavior's transfer work pool, running at most maxRunningWorks
  // simple works at once; not started.
  std::shared_ptr<Workflow> Create(
      const std::shared_ptr<TransferWorkInterface>& workInterface) override;
};

}  // namespace kiv
