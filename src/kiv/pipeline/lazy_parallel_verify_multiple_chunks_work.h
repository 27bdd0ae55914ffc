// The chunks of one file being verified, produced in chunk order, at most the engine's parallel
// capacity in flight.
#pragma once

#include <memory>

#include "kiv/pipeline/lazy_parallel_chunks_work.h"

namespace kiv {

class LazyParallelVerifyMultipleChunksWork : public LazyParallelChunksWork {
 public:
  LazyParallelVerifyMultipleChunksWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                       std::shared_ptr<const FileManifest> file,
                                       std::shared_ptr<TransferSharedFileData> fileData);

  // "name", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;

 protected:
  std::shared_ptr<Work> CreateChunkWork(const Chunk& chunk) override;
};

}  // namespace kiv
