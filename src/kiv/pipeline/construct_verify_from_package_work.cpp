// Construction of a verification's file level.
#include "kiv/pipeline/construct_verify_from_package_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/construct_transfer_from_package_work.h"
#include "kiv/pipeline/lazy_parallel_verify_multiple_files_work.h"
#include "kiv/pipeline/transfer_exception_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/deferred_work.h"

namespace kiv {

// A null deferred work is accepted here. ExecuteTask then ends it as a FatalError InternalError.
ConstructVerifyFromPackageWork::ConstructVerifyFromPackageWork(
    std::shared_ptr<TransferWorkInterface> workInterface, std::shared_ptr<DeferredWork> deferred)
    : TransferWork(workInterface),
      SimpleWork(workInterface->GetBehavior().logManager),
      deferred_(std::move(deferred)) {}

void ConstructVerifyFromPackageWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("ConstructVerifyFromPackageWork"));
  DescribeTransfer(tree);
}

WorkStatus ConstructVerifyFromPackageWork::ExecuteTask() {
  try {
    const std::shared_ptr<PackageManifest> package = GetWorkInterface()->GetPackage();
    if (package) {
      // This reuses the transfer's path check. It runs before any verify work is constructed, so a
      // refused path never reaches the file level. The first unsafe path in file order is the one
      // reported: a package listing "a.bin" then "../x" reports "../x".
      if (const std::optional<std::string> unsafe =
              ConstructTransferFromPackageWork::FindUnsafePath(*package)) {
        // This is a ContentError rather than an InternalError, because the package content is at
        // fault and not the pipeline.
        return WorkStatus(WorkResult::FatalError,
                          MakeTransferErrorData(TransferError::ContentError,
                                                "ConstructVerifyFromPackageWork::ExecuteTask "
                                                "refused the path " +
                                                    *unsafe));
      }
    }
    // Without a package the file works' constructor throws; that is an InternalError below.
    auto files = std::make_shared<LazyParallelVerifyMultipleFilesWork>(GetWorkInterface());
    // A null deferred_ takes the same FatalError path and message as a deferred work whose Assign
    // returns false.
    if (!deferred_ || !deferred_->Assign(files)) {
      return WorkStatus(WorkResult::FatalError,
                        MakeTransferErrorData(TransferError::InternalError,
                                              "ConstructVerifyFromPackageWork::ExecuteTask "
                                              "failed; DeferredWork already assigned"));
    }
    // Success only means the file works were handed to the deferred work. The files themselves are
    // verified later, when that work runs.
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Anything else is an internal error, the exception kept in the status.
    return WorkStatus(
        WorkResult::FatalError,
        MakeTransferExceptionData(std::current_exception(), TransferError::InternalError));
  }
}

}  // namespace kiv
