// The chunks of one file being downloaded, produced in chunk order, at most the engine's
// parallel capacity in flight.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kiv/pipeline/lazy_parallel_chunks_work.h"

namespace kiv {

class TransferSharedMapData;

class LazyParallelTransferMultipleChunksWork : public LazyParallelChunksWork {
 public:
  LazyParallelTransferMultipleChunksWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                         std::shared_ptr<const FileManifest> file,
                                         std::shared_ptr<TransferSharedFileData> fileData);

  // "name", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;

  // Drops the views of the chunks still in flight, so that no descriptor of the file is left when
  // the file's work goes away mid-transfer.
  void DropViews();

 protected:
  std::shared_ptr<Work> CreateChunkWork(const Chunk& chunk) override;

 private:
  std::mutex inFlightLock_;
  // Chunks produced whose work may still be alive; a finished chunk's work is released by this
  // composite, which lets its entry expire.
  std::vector<std::weak_ptr<TransferSharedMapData>> inFlight_;
};

}  // namespace kiv
