#include "kiv/pipeline/lazy_parallel_verify_multiple_chunks_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/pipeline/chunk_layout.h"
#include "kiv/pipeline/signed_chunk_digests.h"
#include "kiv/pipeline/map_and_verify_chunk_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

LazyParallelVerifyMultipleChunksWork::LazyParallelVerifyMultipleChunksWork(
    std::shared_ptr<TransferWorkInterface> workInterface, std::shared_ptr<const FileManifest> file,
    std::shared_ptr<TransferSharedFileData> fileData)
    : TransferWork(std::move(workInterface)),
      LazyParallelWork(GetWorkInterface()->GetBehavior().logManager,
                       ParallelCapacity(GetWorkInterface()->GetBehavior())),
      file_(std::move(file)),
      fileData_(std::move(fileData)),
      chunkCount_(CheckedChunkCount(*file_)) {}

void LazyParallelVerifyMultipleChunksWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("LazyParallelVerifyMultipleChunksWork"));
  DescribeTransferId(tree);
}

std::shared_ptr<Work> LazyParallelVerifyMultipleChunksWork::CreateNextWork() {
  const uint32_t index = GetProduced();
  if (index >= chunkCount_) return nullptr;
  const ChunkBounds bounds = ChunkBoundsOf(*file_, index);
  return std::make_shared<MapAndVerifyChunkWork>(GetWorkInterface(), fileData_, bounds.lowerBound,
                                                 bounds.upperBound, file_->GetChecksums()[index],
                                                 ChunkDigestAt(*fileData_, index));
}

}  // namespace kiv
