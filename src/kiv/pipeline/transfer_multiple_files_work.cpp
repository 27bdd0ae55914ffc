// The file level of a download: the run files first, then the others.
#include "kiv/pipeline/transfer_multiple_files_work.h"

#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/lazy_parallel_transfer_multiple_files_work.h"
#include "kiv/pipeline/sequential_transfer_multiple_files_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// Adds a SequentialTransferMultipleFilesWork for the run files first, then a
// LazyParallelTransferMultipleFilesWork for the other files. A package with only one kind of file
// gets only that child.
TransferMultipleFilesWork::TransferMultipleFilesWork(
    std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(std::move(workInterface)),
      SequentialWork(GetWorkInterface()->GetBehavior().logManager, 2) {
  const auto& wi = GetWorkInterface();
  const auto package = wi->GetPackage();
  // This check comes before any use of package, so a missing package fails here and is never
  // dereferenced.
  if (!package) throw std::logic_error("TransferMultipleFilesWork constructed without a package");
  const bool hasRunFiles = !package->GetRunFiles().empty();
  const bool hasOtherFiles = !package->GetOtherFiles().empty();
  // Because both lists cannot be empty past this point, at least one child is always added.
  if (!hasRunFiles && !hasOtherFiles) {
    throw std::logic_error("TransferMultipleFilesWork constructed with empty file set");
  }
  if (hasRunFiles) {
    AddChild(std::make_shared<SequentialTransferMultipleFilesWork>(wi, package->GetRunFiles()));
  }
  // Only the run-files child is handed its list. The lazy parallel work gets only the work
  // interface.
  if (hasOtherFiles) AddChild(std::make_shared<LazyParallelTransferMultipleFilesWork>(wi));
}

void TransferMultipleFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("TransferMultipleFilesWork"));
  // The transfer id follows the name in the same tree.
  DescribeTransferId(tree);
}

}  // namespace kiv
