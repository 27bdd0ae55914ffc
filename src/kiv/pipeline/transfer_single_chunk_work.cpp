#include "kiv/pipeline/transfer_single_chunk_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/conditional_transfer_chunk_work.h"
#include "kiv/pipeline/create_chunk_map_work.h"
#include "kiv/pipeline/prefetch_chunk_work.h"
#include "kiv/pipeline/release_chunk_map_work.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

TransferSingleChunkWork::TransferSingleChunkWork(
    std::shared_ptr<TransferWorkInterface> workInterface,
    std::shared_ptr<TransferSharedFileData> fileData, uint64_t lowerBound, uint64_t upperBound,
    uint32_t expectedChecksum, std::optional<trust::Sha256Digest> expectedDigest)
    : TransferWork(std::move(workInterface)),
      SequentialWork(GetWorkInterface()->GetBehavior().logManager, 4),
      mapData_(std::make_shared<TransferSharedMapData>(std::move(fileData), lowerBound, upperBound,
                                                       expectedChecksum,
                                                       GetWorkInterface()->GetProgressUpdater(),
                                                       expectedDigest)) {
  const auto& wi = GetWorkInterface();
  AddChild(std::make_shared<CreateChunkMapWork>(wi, mapData_));
  AddChild(std::make_shared<PrefetchChunkWork>(wi, mapData_));
  AddChild(std::make_shared<ConditionalTransferChunkWork>(wi, mapData_));
  AddChild(std::make_shared<ReleaseChunkMapWork>(wi, mapData_));
}

void TransferSingleChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("TransferSingleChunkWork"));
  DescribeTransferId(tree);
}

}  // namespace kiv
