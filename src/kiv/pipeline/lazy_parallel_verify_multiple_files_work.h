// Verifies every file of the package, at most the engine's parallel capacity at once.
#pragma once

#include <memory>

#include "kiv/pipeline/lazy_parallel_files_work.h"

namespace kiv {

class LazyParallelVerifyMultipleFilesWork : public LazyParallelFilesWork {
 public:
  // Reads the transfer's package; std::logic_error when it has no files.
  explicit LazyParallelVerifyMultipleFilesWork(
      std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;

 protected:
  std::shared_ptr<Work> CreateFileWork(const std::shared_ptr<const FileManifest>& file) override;
};

}  // namespace kiv
