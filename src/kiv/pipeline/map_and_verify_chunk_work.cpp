// One chunk of a verification: map, page in, check, release.
#include "kiv/pipeline/map_and_verify_chunk_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/pipeline/verify_chunk_work.h"

namespace kiv {

MapAndVerifyChunkWork::MapAndVerifyChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                             std::shared_ptr<TransferSharedFileData> fileData,
                                             uint64_t lowerBound, uint64_t upperBound,
                                             uint32_t expectedChecksum,
                                             std::optional<trust::Sha256Digest> expectedDigest)
    : MappedChunkWork(std::move(workInterface), std::move(fileData), lowerBound, upperBound,
                      expectedChecksum, std::move(expectedDigest)) {
  // The base has already queued map creation and prefetch; Then appends verification and the
  // release, giving the order map, prefetch, verify, release. VerifyChunkWork reads the same map
  // data the earlier steps filled.
  Then(std::make_shared<VerifyChunkWork>(GetWorkInterface(), GetMapData()));
}

void MapAndVerifyChunkWork::Describe(boost::property_tree::ptree& tree) const {
  // Only the name and transfer id are described; the chunk bounds are not included.
  tree.put("name", std::string("MapAndVerifyChunkWork"));
  DescribeTransferId(tree);
}

}  // namespace kiv
