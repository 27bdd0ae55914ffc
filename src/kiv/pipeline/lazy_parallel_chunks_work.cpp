// The chunks of a file in order, each described by its place in the file's manifest.
#include "kiv/pipeline/lazy_parallel_chunks_work.h"

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/pipeline/chunk_layout.h"
#include "kiv/pipeline/signed_chunk_digests.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// The chunk count is computed and checked at construction, so a checksum list shorter than the
// chunk count throws before any chunk work exists. The parallel capacity comes from the transfer's
// behavior.
LazyParallelChunksWork::LazyParallelChunksWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                               std::shared_ptr<const FileManifest> file,
                                               std::shared_ptr<TransferSharedFileData> fileData)
    : TransferWork(std::move(workInterface)),
      LazyParallelWork(GetWorkInterface()->GetBehavior().logManager,
                       ParallelCapacity(GetWorkInterface()->GetBehavior())),
      file_(std::move(file)),
      fileData_(std::move(fileData)),
      chunkCount_(CheckedChunkCount(*file_)) {}

LazyParallelChunksWork::~LazyParallelChunksWork() = default;

// The chunk index is the number of chunks produced so far. With three chunks, calls 0 to 2 make
// works and the fourth call returns null, which ends production. The digest is present only when
// the file data holds signed digests.
std::shared_ptr<Work> LazyParallelChunksWork::CreateNextWork() {
  const ChunkIndex index(GetProduced());
  if (index.Value() >= chunkCount_) return nullptr;
  const ChunkBounds bounds = ChunkBoundsOf(*file_, index);
  return CreateChunkWork(Chunk{index, bounds.lowerBound, bounds.upperBound,
                               ChecksumOf(*file_, index), ChunkDigestAt(*fileData_, index)});
}

}  // namespace kiv
