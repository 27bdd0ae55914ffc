// Builds the workflow of one transfer run around its root work (not started; the transfer
// starts it).
#pragma once

#include <memory>

namespace kiv {

class TransferWorkInterface;
class Workflow;

class TransferWorkflowFactory {
 public:
  virtual ~TransferWorkflowFactory() = default;

  virtual std::shared_ptr<Workflow> Create(
      const std::shared_ptr<TransferWorkInterface>& workInterface) = 0;
};

}  // namespace kiv
