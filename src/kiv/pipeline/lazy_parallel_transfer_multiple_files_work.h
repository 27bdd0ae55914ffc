// Downloads the package's other files (all but the run files), at most the engine's parallel
// capacity at once, each new file starting when one completes.
#pragma once

#include <memory>

#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/lazy_parallel_work.h"

namespace kiv {

class LazyParallelTransferMultipleFilesWork : public TransferWork, public LazyParallelWork {
 public:
  // Reads the transfer's package; std::logic_error when it has no other files.
  explicit LazyParallelTransferMultipleFilesWork(
      std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  // The work for file number produced, or null past the last file.
  std::shared_ptr<Work> CreateNextWork() override;

 private:
  FileManifestList files_;
};

}  // namespace kiv
