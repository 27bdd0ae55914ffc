// Requesting and checking a chunk again from another node while the check fails.
#include "kiv/pipeline/retryable_transfer_chunk_work.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/pipeline/optimized_request_chunk_work.h"
#include "kiv/pipeline/verify_chunk_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

uint32_t RetryableTransferChunkWork::RetriesFor(TransferWorkInterface& workInterface,
                                                int32_t minimum) {
  const auto nodeList = workInterface.GetNodeList();
  const uint32_t nodes = nodeList ? static_cast<uint32_t>(nodeList->GetNodes().size()) : 0;
  // Unsigned, as the limit is defined: an empty list wraps to the largest count, and the
  // chooser's refusal of an empty list then ends the attempt instead.
  return std::max(nodes - 1u, static_cast<uint32_t>(minimum));
}

RetryableTransferChunkWork::RetryableTransferChunkWork(
    std::shared_ptr<TransferWorkInterface> workInterface,
    std::shared_ptr<TransferSharedMapData> chunk)
    : TransferWork(std::move(workInterface)),
      LimitedRetrySequentialWork(
          GetWorkInterface()->GetBehavior().logManager,
          RetriesFor(*GetWorkInterface(),
                     GetWorkInterface()->GetBehavior().settings.chunkRetriesMin)) {
  const auto& wi = GetWorkInterface();
  AddChild(std::make_shared<OptimizedRequestChunkWork>(
      RetriesFor(*wi, wi->GetBehavior().settings.requestRetriesMin), wi, chunk));
  AddChild(std::make_shared<VerifyChunkWork>(wi, chunk));
}

void RetryableTransferChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("RetryableTransferChunkWork"));
  DescribeTransferId(tree);
}

}  // namespace kiv
