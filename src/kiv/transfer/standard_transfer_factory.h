// Makes StandardTransfers: transfers that keep no record (the verification of an existing copy).
#pragma once

#include "kiv/transfer/millisecond_clock.h"
#include "kiv/transfer/transfer_factory.h"

namespace kiv {

class TransferWorkflowFactory;

class StandardTransferFactory : public TransferFactory {
 public:
  // The workflow factory is not owned.
  explicit StandardTransferFactory(TransferWorkflowFactory* workflowFactory,
                                   MillisecondClock clock = nullptr);

  std::shared_ptr<Transfer> Create(const TransferParams& params,
                                   const TransferBehavior& behavior) override;

 private:
  TransferWorkflowFactory* const workflowFactory_;
  const MillisecondClock clock_;
};

}  // namespace kiv
