// The two transfer factories.
#include "kiv/transfer/standard_transfer.h"
#include "kiv/transfer/standard_transfer_factory.h"
#include "kiv/transfer/stored_transfer.h"
#include "kiv/transfer/stored_transfer_factory.h"

namespace kiv {

// The workflow factory is held as a plain pointer and is not owned. The clock is moved in and
// later passed to every transfer this factory creates.
StandardTransferFactory::StandardTransferFactory(TransferWorkflowFactory* workflowFactory,
                                                 MillisecondClock clock)
    : workflowFactory_(workflowFactory), clock_(std::move(clock)) {}

std::shared_ptr<Transfer> StandardTransferFactory::Create(const TransferParams& params,
                                                          const TransferBehavior& behavior) {
  // Each call builds a new StandardTransfer from the given params and behavior, sharing this
  // factory's workflow factory and clock.
  return std::make_shared<StandardTransfer>(params, behavior, workflowFactory_, clock_);
}

// This is the same as the standard factory, with the addition of the manifest store that each
// stored transfer receives.
StoredTransferFactory::StoredTransferFactory(ManifestStore<TransferManifest>* store,
                                             TransferWorkflowFactory* workflowFactory,
                                             MillisecondClock clock)
    : store_(store), workflowFactory_(workflowFactory), clock_(std::move(clock)) {}

std::shared_ptr<Transfer> StoredTransferFactory::Create(const TransferParams& params,
                                                        const TransferBehavior& behavior) {
  // The store goes after the workflow factory here, which is not the order of this factory's own
  // constructor.
  return std::make_shared<StoredTransfer>(params, behavior, workflowFactory_, store_, clock_);
}

}  // namespace kiv
