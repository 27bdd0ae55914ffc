// Makes StoredTransfers: every transfer the application creates, recorded once it starts.
#pragma once

#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/millisecond_clock.h"
#include "kiv/transfer/transfer_factory.h"
#include "kiv/transfer/transfer_manifest.h"

namespace kiv {

class TransferWorkflowFactory;

class StoredTransferFactory : public TransferFactory {
 public:
  // Neither the store nor the workflow factory is owned.
  StoredTransferFactory(ManifestStore<TransferManifest>* store,
                        TransferWorkflowFactory* workflowFactory, MillisecondClock clock = nullptr);

  std::shared_ptr<Transfer> Create(const TransferParams& params,
                                   const TransferBehavior& behavior) override;

 private:
  ManifestStore<TransferManifest>* const store_;
  TransferWorkflowFactory* const workflowFactory_;
  const MillisecondClock clock_;
};

}  // namespace kiv
