#include "kiv/pipeline/lazy_parallel_transfer_multiple_files_work.h"

#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/chunk_layout.h"
#include "kiv/pipeline/transfer_single_file_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

LazyParallelTransferMultipleFilesWork::LazyParallelTransferMultipleFilesWork(
    std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(std::move(workInterface)),
      LazyParallelWork(GetWorkInterface()->GetBehavior().logManager,
                       ParallelCapacity(GetWorkInterface()->GetBehavior())) {
  const auto package = GetWorkInterface()->GetPackage();
  if (package) files_ = package->GetOtherFiles();
  if (files_.empty()) {
    throw std::logic_error("LazyParallelTransferMultipleFilesWork constructed with empty cluster");
  }
}

void LazyParallelTransferMultipleFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("LazyParallelTransferMultipleFilesWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

std::shared_ptr<Work> LazyParallelTransferMultipleFilesWork::CreateNextWork() {
  const uint32_t index = GetProduced();
  if (index >= files_.size()) return nullptr;
  return std::make_shared<TransferSingleFileWork>(GetWorkInterface(), files_[index]);
}

}  // namespace kiv
