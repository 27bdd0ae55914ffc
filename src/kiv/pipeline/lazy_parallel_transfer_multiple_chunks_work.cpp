// The chunks of one downloaded file, made in order, the parallel capacity in flight.
#include "kiv/pipeline/lazy_parallel_transfer_multiple_chunks_work.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>

#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_single_chunk_work.h"
#include "kiv/transfer/transfer_progress_updater.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/no_op_work.h"

namespace kiv {

LazyParallelTransferMultipleChunksWork::LazyParallelTransferMultipleChunksWork(
    std::shared_ptr<TransferWorkInterface> workInterface, std::shared_ptr<const FileManifest> file,
    std::shared_ptr<TransferSharedFileData> fileData)
    : LazyParallelChunksWork(std::move(workInterface), std::move(file), std::move(fileData)) {}

void LazyParallelTransferMultipleChunksWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("LazyParallelTransferMultipleChunksWork"));
  DescribeTransferId(tree);
}

// A chunk already present costs no work: its length is added to both progress and verified bytes,
// with inclusive bounds, so bounds 0 and 1023 add 1024 bytes each.
std::shared_ptr<Work> LazyParallelTransferMultipleChunksWork::CreateChunkWork(const Chunk& chunk) {
  if (FileData()->IsChunkPresent(chunk.index.Value())) {
    // Verified when the file was opened (the installed file's own bytes, or copied from it):
    // counted as done, never read or fetched again.
    if (const auto progress = GetWorkInterface()->GetProgressUpdater()) {
      const uint64_t length = chunk.upperBound - chunk.lowerBound + 1;
      progress->AddProgressBytes(length);
      progress->AddVerifiedBytes(length);
    }
    return std::make_shared<NoOpWork>();
  }
  auto work =
      std::make_shared<TransferSingleChunkWork>(GetWorkInterface(), FileData(), chunk.lowerBound,
                                                chunk.upperBound, chunk.checksum, chunk.digest);
  // inFlight_ is shared with DropViews, so it is only touched under the lock. Expired entries are
  // pruned each time a chunk is made, which keeps the list to chunks whose map data may still be
  // alive.
  std::lock_guard lock(inFlightLock_);
  std::erase_if(inFlight_, [](const auto& entry) { return entry.expired(); });
  inFlight_.push_back(work->GetMapData());
  return work;
}

// Live map data is collected under the lock and its views are dropped after the lock is released,
// so no DropView call runs while inFlightLock_ is held. The strong references keep each chunk's
// data alive until its view is dropped.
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
