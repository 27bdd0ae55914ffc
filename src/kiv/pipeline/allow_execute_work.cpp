// Lifting the execute ban of a completed package.
#include "kiv/pipeline/allow_execute_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/file/exceptions.h"
#include "kiv/file/filesystem.h"
#include "kiv/file/shared_file.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/destination_path.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

AllowExecuteWork::AllowExecuteWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(std::move(workInterface)) {}

void AllowExecuteWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("AllowExecuteWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

WorkStatus AllowExecuteWork::ExecuteTask() {
  TransferWorkInterface& transfer = *GetWorkInterface();
  const std::shared_ptr<PackageManifest> package = transfer.GetPackage();
  if (!package) {
    return WorkStatus(WorkResult::FatalError,
                      MakeTransferErrorData(TransferError::InternalError,
                                            "AllowExecuteWork::ExecuteTask has no package"));
  }
  try {
    const file::Filesystem::Path folder(transfer.GetParamsRef().destPath);
    file::Filesystem* filesystem = transfer.GetBehavior().filesystem;
    if (!filesystem) throw std::logic_error("AllowExecuteWork::ExecuteTask has no filesystem");
    for (const auto& manifest : package->GetFiles()) {
      const std::string path = manifest->GetPath();
      // Only files of the package are touched, and only inside the destination: the file is
      // opened beneath it, through no link, before anything is decided about it.
      CheckPackagePath(path);
      // A file this run closed whole and found no program keeps its bits; it must still be
      // there, as a file the package names.
      if (transfer.IsCheckedNotProgram(path)) {
        if (!filesystem->Exists(file::Filesystem::Join(folder, path))) {
          throw file::NotFoundException("AllowExecute " + path + ": the file is gone");
        }
        continue;
      }
      const uint64_t size = manifest->GetSize();
      const std::shared_ptr<file::SharedFile> shared = filesystem->OpenSharedFile(
          folder, path, file::OpenMode::OpenExisting, true, 0, size == 0 ? 0 : size - 1);
      if (!shared->IsProgram(path)) continue;
      if (!shared->AllowExecute()) throw file::InUseException("AllowExecute " + path);
    }
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
