#include "kiv/pipeline/lazy_parallel_transfer_multiple_chunks_work.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/pipeline/chunk_layout.h"
#include "kiv/pipeline/signed_chunk_digests.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/pipeline/transfer_single_chunk_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

LazyParallelTransferMultipleChunksWork::LazyParallelTransferMultipleChunksWork(
    std::shared_ptr<TransferWorkInterface> workInterface, std::shared_ptr<const FileManifest> file,
    std::shared_ptr<TransferSharedFileData> fileData)
    : TransferWork(std::move(workInterface)),
      LazyParallelWork(GetWorkInterface()->GetBehavior().logManager,
                       ParallelCapacity(GetWorkInterface()->GetBehavior())),
      file_(std::move(file)),
      fileData_(std::move(fileData)),
      chunkCount_(CheckedChunkCount(*file_)) {}

void LazyParallelTransferMultipleChunksWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("LazyParallelTransferMultipleChunksWork"));
  DescribeTransferId(tree);
}

std::shared_ptr<Work> LazyParallelTransferMultipleChunksWork::CreateNextWork() {
  const uint32_t index = GetProduced();
  if (index >= chunkCount_) return nullptr;
  const ChunkBounds bounds = ChunkBoundsOf(*file_, index);
  auto work = std::make_shared<TransferSingleChunkWork>(
      GetWorkInterface(), fileData_, bounds.lowerBound, bounds.upperBound,
      file_->GetChecksums()[index], ChunkDigestAt(*fileData_, index));
  std::lock_guard lock(inFlightLock_);
  std::erase_if(inFlight_, [](const auto& entry) { return entry.expired(); });
  inFlight_.push_back(work->GetMapData());
  return work;
}

void LazyParallelTransferMultipleChunksWork::DropViews() {
  std::vector<std::shared_ptr<TransferSharedMapData>> chunks;
  {
    std::lock_guard lock(inFlightLock_);
    for (const auto& entry : inFlight_) {
      if (auto chunk = entry.lock()) chunks.push_back(std::move(chunk));
    }
  }
  for (const auto& chunk : chunks) chunk->DropView();
}

}  // namespace kiv
