// Verifies every file of the package, at most the engine's parallel capacity at once.
#pragma once

#include <memory>

#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/lazy_parallel_work.h"

namespace kiv {

class LazyParallelVerifyMultipleFilesWork : public TransferWork, public LazyParallelWork {
 public:
  // Reads the transfer's package; std::logic_error when it has no files.
  explicit LazyParallelVerifyMultipleFilesWork(
      std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  // The work for file number produced, or null past the last file.
  std::shared_ptr<Work> CreateNextWork() override;

 private:
  FileManifestList files_;
};

}  // namespace kiv
