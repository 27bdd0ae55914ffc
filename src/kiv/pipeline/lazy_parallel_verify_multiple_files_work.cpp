#include "kiv/pipeline/lazy_parallel_verify_multiple_files_work.h"

#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/chunk_layout.h"
#include "kiv/pipeline/verify_single_file_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

LazyParallelVerifyMultipleFilesWork::LazyParallelVerifyMultipleFilesWork(
    std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(std::move(workInterface)),
      LazyParallelWork(GetWorkInterface()->GetBehavior().logManager,
                       ParallelCapacity(GetWorkInterface()->GetBehavior())) {
  const auto package = GetWorkInterface()->GetPackage();
  if (package) files_ = package->GetFiles();
  if (files_.empty()) {
    throw std::logic_error("LazyParallelVerifyMultipleFilesWork constructed with empty package");
  }
}

void LazyParallelVerifyMultipleFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("LazyParallelVerifyMultipleFilesWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

std::shared_ptr<Work> LazyParallelVerifyMultipleFilesWork::CreateNextWork() {
  const uint32_t index = GetProduced();
  if (index >= files_.size()) return nullptr;
  return std::make_shared<VerifySingleFileWork>(GetWorkInterface(), files_[index]);
}

}  // namespace kiv
