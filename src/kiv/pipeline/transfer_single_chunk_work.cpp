// One chunk of a download: map, page in, fetch unless it verifies, release.
#include "kiv/pipeline/transfer_single_chunk_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/pipeline/conditional_transfer_chunk_work.h"

namespace kiv {

// The bounds, checksum and optional digest go to MappedChunkWork. The conditional fetch work then
// receives the same map data, so it shares this chunk's view, progress and request history.
TransferSingleChunkWork::TransferSingleChunkWork(
    std::shared_ptr<TransferWorkInterface> workInterface,
    std::shared_ptr<TransferSharedFileData> fileData, uint64_t lowerBound, uint64_t upperBound,
    uint32_t expectedChecksum, std::optional<trust::Sha256Digest> expectedDigest)
    : MappedChunkWork(std::move(workInterface), std::move(fileData), lowerBound, upperBound,
                      expectedChecksum, std::move(expectedDigest)) {
  Then(std::make_shared<ConditionalTransferChunkWork>(GetWorkInterface(), GetMapData()));
}

// Writes the work's name and transfer id; the chunk's bounds are described by its map data.
void TransferSingleChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("TransferSingleChunkWork"));
  DescribeTransferId(tree);
}

}  // namespace kiv
