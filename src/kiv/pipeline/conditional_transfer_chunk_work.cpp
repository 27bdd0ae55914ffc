#include "kiv/pipeline/conditional_transfer_chunk_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/engine/transfer_behavior.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/retryable_transfer_chunk_work.h"
#include "kiv/pipeline/verify_chunk_work.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/no_op_work.h"

namespace kiv {

ConditionalTransferChunkWork::ConditionalTransferChunkWork(
    std::shared_ptr<TransferWorkInterface> workInterface,
    std::shared_ptr<TransferSharedMapData> chunk)
    : TransferWork(std::move(workInterface)),
      ConditionalWork(GetWorkInterface()->GetBehavior().logManager) {
  const auto& wi = GetWorkInterface();
  SetCondition(std::make_shared<VerifyChunkWork>(wi, chunk));
  SetOnSuccess(std::make_shared<NoOpWork>());
  SetOnFailure(std::make_shared<RetryableTransferChunkWork>(wi, chunk));
}

void ConditionalTransferChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", "ConditionalTransferChunkWork");
  DescribeTransferId(tree);
}

}  // namespace kiv
