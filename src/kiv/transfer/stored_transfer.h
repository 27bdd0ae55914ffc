// A transfer that leaves a record of itself once it has started downloading, so that a later run
// of the engine can rebuild it; canceling it removes the record.
#pragma once

#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/standard_transfer.h"
#include "kiv/transfer/transfer_manifest.h"

namespace kiv {

class StoredTransfer : public StandardTransfer {
 public:
  // store is not owned and must outlive the transfer.
  StoredTransfer(const TransferParams& params, const TransferBehavior& behavior,
                 TransferWorkflowFactory* workflowFactory, ManifestStore<TransferManifest>* store,
                 MillisecondClock clock = nullptr);

  // Writes the record when the start was announced.
  TransferStatus Start(const std::string& destPath) override;
  // Removes the record unless the cancel leaves the transfer Suspended without error.
  TransferStatus Cancel(bool deleteFiles) override;

 private:
  ManifestStore<TransferManifest>* const store_;
};

}  // namespace kiv
