// Downloads the package's other files (all but the run files), at most the engine's parallel
// capacity at once, each new file starting when one completes.
#pragma once

#include <memory>

#include "kiv/pipeline/lazy_parallel_files_work.h"

namespace kiv {

class LazyParallelTransferMultipleFilesWork : public LazyParallelFilesWork {
 public:
  // Reads the transfer's package; std::logic_error when it has no other files.
  explicit LazyParallelTransferMultipleFilesWork(
      std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;

 protected:
  std::shared_ptr<Work> CreateFileWork(const std::shared_ptr<const FileManifest>& file) override;
};

}  // namespace kiv
