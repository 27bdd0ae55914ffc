// Fetching a chunk only when it does not already verify.
#include "kiv/pipeline/conditional_transfer_chunk_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/retryable_transfer_chunk_work.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/pipeline/verify_chunk_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/no_op_work.h"

namespace kiv {

// The check is a VerifyChunkWork kept in condition_, so OnChildComplete can tell its completion
// apart from the branches'. A chunk that already verifies needs nothing, so the success branch is
// a NoOpWork. A chunk that does not verify gets a RetryableTransferChunkWork on the failure
// branch.
ConditionalTransferChunkWork::ConditionalTransferChunkWork(
    std::shared_ptr<TransferWorkInterface> workInterface,
    std::shared_ptr<TransferSharedMapData> chunk)
    : TransferWork(std::move(workInterface)),
      ConditionalWork(GetWorkInterface()->GetBehavior().logManager),
      chunk_(chunk),
      condition_(std::make_shared<VerifyChunkWork>(GetWorkInterface(), chunk)) {
  const auto& wi = GetWorkInterface();
  SetCondition(condition_);
  SetOnSuccess(std::make_shared<NoOpWork>());
  SetOnFailure(std::make_shared<RetryableTransferChunkWork>(wi, chunk));
}

void ConditionalTransferChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("ConditionalTransferChunkWork"));
  DescribeTransferId(tree);
}

CompletionRecord ConditionalTransferChunkWork::OnChildComplete(const std::shared_ptr<Work>& child,
                                                               const WorkStatus& status) {
  // Only a failed verification of a chunk that has file data arms the ban. The branches'
  // completions, and chunks without fileData, pass straight through.
  if (child == condition_ && status.result != WorkResult::Success && chunk_->fileData) {
    // The ban is set before ConditionalWork sees the failed condition.
    chunk_->fileData->BanExecuteIfArmed();
  }
  return ConditionalWork::OnChildComplete(child, status);
}

}  // namespace kiv
