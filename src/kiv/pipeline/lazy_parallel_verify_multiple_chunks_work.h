// The chunks of one file being verified, produced in chunk order, at most the engine's parallel
// capacity in flight.
#pragma once

#include <cstdint>
#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/lazy_parallel_work.h"

namespace kiv {

class FileManifest;
class TransferSharedFileData;

class LazyParallelVerifyMultipleChunksWork : public TransferWork, public LazyParallelWork {
 public:
  LazyParallelVerifyMultipleChunksWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                       std::shared_ptr<const FileManifest> file,
                                       std::shared_ptr<TransferSharedFileData> fileData);

  // "name", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  // A work of every chunk or file, never important: its ordinary completions are not described.
  bool CanBeImportant() const override { return false; }
  // The work for chunk number produced, or null past the last chunk.
  std::shared_ptr<Work> CreateNextWork() override;

 private:
  const std::shared_ptr<const FileManifest> file_;
  const std::shared_ptr<TransferSharedFileData> fileData_;
  const uint32_t chunkCount_;
};

}  // namespace kiv
