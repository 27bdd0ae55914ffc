// A transfer manager that rebuilds transfers from their stored records when they are not live;
// a rebuilt transfer starts Suspended, ready to be restored.
#pragma once

#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/offline_transfer_manager.h"
#include "kiv/transfer/transfer_manifest.h"

namespace kiv {

class TempFileTransferManager : public OfflineTransferManager {
 public:
  // store is not owned and must outlive the manager.
  explicit TempFileTransferManager(ManifestStore<TransferManifest>* store);

  // The live transfer, else one rebuilt from a readable record whose transferId is the key. A
  // record that cannot be read is ignored with a work-log line. Holds the lock throughout, so
  // two concurrent calls for one identifier rebuild it once.
  std::shared_ptr<Transfer> Get(const std::string& transferId,
                                const TransferBehavior& behavior) override;

 private:
  ManifestStore<TransferManifest>* const store_;
};

}  // namespace kiv
