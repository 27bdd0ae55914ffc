// The chunks of one file, produced in chunk order, at most the engine's parallel capacity in
// flight: each with its bounds, its checksum and, in a signed package, its SHA-256. The download
// and the verification differ only in the work they make of a chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kiv/manifest/manifest_index.h"
#include "kiv/pipeline/transfer_work.h"
#include "kiv/trust/sha256.h"
#include "kiv/work/lazy_parallel_work.h"

namespace kiv {

class FileManifest;
class TransferSharedFileData;

class LazyParallelChunksWork : public TransferWork, public LazyParallelWork {
 public:
  // A work of every chunk or file, never important: its ordinary completions are not described.
  bool CanBeImportant() const override { return false; }
  // The work for chunk number produced, or null past the last chunk.
  std::shared_ptr<Work> CreateNextWork() final;

 protected:
  struct Chunk {
    ChunkIndex index;
    uint64_t lowerBound;
    uint64_t upperBound;
    uint32_t checksum;
    std::optional<trust::Sha256Digest> digest;
  };

  // std::logic_error when the file's checksum list is shorter than its chunk count.
  LazyParallelChunksWork(std::shared_ptr<TransferWorkInterface> workInterface,
                         std::shared_ptr<const FileManifest> file,
                         std::shared_ptr<TransferSharedFileData> fileData);
  ~LazyParallelChunksWork() override;

  virtual std::shared_ptr<Work> CreateChunkWork(const Chunk& chunk) = 0;
  const std::shared_ptr<TransferSharedFileData>& FileData() const { return fileData_; }

 private:
  const std::shared_ptr<const FileManifest> file_;
  const std::shared_ptr<TransferSharedFileData> fileData_;
  const uint32_t chunkCount_;
};

}  // namespace kiv
