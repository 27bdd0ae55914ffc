// The chunks of one verified file, made in order, the parallel capacity in flight.
#include "kiv/pipeline/lazy_parallel_verify_multiple_chunks_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/pipeline/map_and_verify_chunk_work.h"

namespace kiv {

LazyParallelVerifyMultipleChunksWork::LazyParallelVerifyMultipleChunksWork(
    std::shared_ptr<TransferWorkInterface> workInterface, std::shared_ptr<const FileManifest> file,
    std::shared_ptr<TransferSharedFileData> fileData)
    : LazyParallelChunksWork(std::move(workInterface), std::move(file), std::move(fileData)) {}

void LazyParallelVerifyMultipleChunksWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("LazyParallelVerifyMultipleChunksWork"));
  DescribeTransferId(tree);
}

// Unlike the download, there is no shortcut for chunks already present: every chunk is mapped and
// checked against its checksum, and against its digest when the package is signed.
std::shared_ptr<Work> LazyParallelVerifyMultipleChunksWork::CreateChunkWork(const Chunk& chunk) {
  return std::make_shared<MapAndVerifyChunkWork>(GetWorkInterface(), FileData(), chunk.lowerBound,
                                                 chunk.upperBound, chunk.checksum, chunk.digest);
}

}  // namespace kiv
