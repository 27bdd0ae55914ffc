// Construction of a transfer's file level.
#include "kiv/pipeline/construct_transfer_from_package_work.h"

#include <boost/property_tree/ptree.hpp>
#include <string>
#include <vector>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/manifest/standard_file_manifest.h"
#include "kiv/pipeline/destination_path.h"
#include "kiv/pipeline/transfer_exception_data.h"
#include "kiv/pipeline/transfer_multiple_files_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/deferred_work.h"
#include "kiv/work/no_op_work.h"

namespace kiv {

ConstructTransferFromPackageWork::ConstructTransferFromPackageWork(
    std::shared_ptr<TransferWorkInterface> workInterface, std::shared_ptr<DeferredWork> deferred)
    : TransferWork(workInterface),
      SimpleWork(workInterface->GetBehavior().logManager),
      deferred_(std::move(deferred)) {}

void ConstructTransferFromPackageWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("ConstructTransferFromPackageWork"));
  DescribeTransfer(tree);
}

std::optional<std::string> ConstructTransferFromPackageWork::FindUnsafePath(
    const PackageManifest& package) {
  // The standard manifest refuses such paths when it loads; any other manifest is checked here,
  // because these paths decide where bytes are written.
  for (const auto& file : package.GetFiles()) {
    std::string path = file->GetPath();
    if (!StandardFileManifest::IsSafeRelativePath(path)) return path;
  }
  return std::nullopt;
}

WorkStatus ConstructTransferFromPackageWork::ExecuteTask() {
  try {
    const std::shared_ptr<PackageManifest> package = GetWorkInterface()->GetPackage();
    if (package) {
      if (const std::optional<std::string> unsafe = FindUnsafePath(*package)) {
        return WorkStatus(WorkResult::FatalError,
                          MakeTransferErrorData(TransferError::ContentError,
                                                "ConstructTransferFromPackageWork::ExecuteTask "
                                                "refused the path " +
                                                    *unsafe));
      }
    }
    if (package) {
      // Two entries that name one file would have two file works write it: neither entry's
      // bytes would end up on the disk.
      std::vector<std::string> paths;
      for (const auto& file : package->GetFiles()) paths.push_back(file->GetPath());
      if (const auto shared = FindSharedPath(paths)) {
        return WorkStatus(WorkResult::FatalError,
                          MakeTransferErrorData(
                              TransferError::ContentError,
                              "ConstructTransferFromPackageWork::ExecuteTask: " + shared->first +
                                  " and " + shared->second + " name one file"));
      }
    }
    // A package without files has nothing to fetch: it is complete as it is. Without a package
    // the file works' constructor throws; that is an InternalError below.
    std::shared_ptr<Work> files;
    if (package && package->GetFiles().empty()) {
      files = std::make_shared<NoOpWork>();
    } else {
      files = std::make_shared<TransferMultipleFilesWork>(GetWorkInterface());
    }
    if (!deferred_ || !deferred_->Assign(files)) {
      return WorkStatus(WorkResult::FatalError,
                        MakeTransferErrorData(TransferError::InternalError,
                                              "ConstructTransferFromPackageWork::ExecuteTask "
                                              "failed; DeferredWork already assigned"));
    }
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Anything else is an internal error, the exception kept in the status.
    return WorkStatus(
        WorkResult::FatalError,
        MakeTransferExceptionData(std::current_exception(), TransferError::InternalError));
  }
}

}  // namespace kiv
