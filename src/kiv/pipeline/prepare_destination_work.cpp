// Creation of a transfer's destination folder.
#include "kiv/pipeline/prepare_destination_work.h"

#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "kiv/file/filesystem.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/settings/constants.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

PrepareDestinationWork::PrepareDestinationWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(workInterface), SimpleWork(workInterface->GetBehavior().logManager) {}

void PrepareDestinationWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("PrepareDestinationWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

WorkStatus PrepareDestinationWork::ExecuteTask() {
  TransferWorkInterface& transfer = *GetWorkInterface();
  // The destination is set by Start, while the workflow is paused before this work runs.
  const std::string destination = transfer.GetParamsRef().destPath;
  if (destination.empty() || destination == Unspecified) {
    return WorkStatus(WorkResult::FatalError,
                      MakeTransferErrorData(TransferError::InternalError,
                                            "PrepareDestinationWork::ExecuteTask has no "
                                            "destination"));
  }
  try {
    file::Filesystem* filesystem = transfer.GetBehavior().filesystem;
    if (!filesystem) {
      throw std::logic_error("PrepareDestinationWork::ExecuteTask has no filesystem");
    }
    filesystem->EnsureDirectory(destination);
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
