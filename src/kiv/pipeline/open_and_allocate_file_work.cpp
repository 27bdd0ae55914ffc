#include "kiv/pipeline/open_and_allocate_file_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/file/exceptions.h"
#include "kiv/file/filesystem.h"
#include "kiv/file/program_file.h"
#include "kiv/file/shared_file.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/destination_path.h"
#include "kiv/pipeline/posix/file_sync.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

OpenAndAllocateFileWork::OpenAndAllocateFileWork(
    std::shared_ptr<TransferWorkInterface> workInterface,
    std::shared_ptr<TransferSharedFileData> fileData)
    : TransferWork(std::move(workInterface)),
      SimpleWork(GetWorkInterface()->GetBehavior().logManager),
      fileData_(std::move(fileData)) {}

void OpenAndAllocateFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("OpenAndAllocateFileWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

bool OpenAndAllocateFileWork::OpenAndAllocate() {
  const TransferBehavior& behavior = GetWorkInterface()->GetBehavior();
  file::Filesystem& filesystem = *behavior.filesystem;
  const std::string folder = GetWorkInterface()->GetParamsRef().destPath;
  const std::string& path = fileData_->filePath;
  const uint64_t size = fileData_->fileSize;
  // The file system opens the path beneath the destination and through no link; the text is
  // checked first so that nothing is created for a path that could never be opened.
  CheckPackagePath(path);

  std::shared_ptr<file::SharedFile> file;
  bool allocated = false;
  fileData_->SetNewlyAllocated(false);
  for (int attempt = 0;; ++attempt) {
    file = filesystem.OpenSharedFile(folder, path, file::OpenMode::OpenOrCreate, true, 0,
                                     size == 0 ? 0 : size - 1);
    if (file->GetSize() == size) break;
    if (file->Allocate(size)) {
      allocated = true;
      fileData_->SetNewlyAllocated(size != 0);
      break;
    }
    // Allocation only works on an empty file: start over from a new one, once.
    if (attempt == 1) throw file::InUseException("could not allocate " + path);
    const file::FileIdentity identity = file->Identity();
    file.reset();
    filesystem.RemoveFileBeneath(folder, path, identity.Known() ? &identity : nullptr, true);
  }
  // Registered only now that it is open inside the destination: a cancel that deletes the
  // transfer's files removes exactly this file.
  if (!GetWorkInterface()->RegisterOpenedFile(path, file->Identity(), true)) return false;
  if (behavior.settings.allowExecute) {
    // The ban keeps a half-downloaded program from being started; failing to set it is not
    // worth failing the download for. A program that is already whole keeps running until a
    // chunk of it has to be fetched again.
    try {
      // A file allocated just now is empty: only its name can make it a program yet.
      if (allocated ? file::HasProgramName(path) : file->IsProgram(path)) {
        if (allocated) {
          file->DenyExecute();
        } else if (size != 0) {
          fileData_->ArmExecuteBan();
        }
      }
    } catch (...) {
    }
  }
  if (behavior.settings.syncFiles) {
    fileData_->SetSync(
        std::make_shared<posix::FileSync>(file::Filesystem::Join(folder, path).string()));
  }
  fileData_->SetSharedFile(std::move(file));
  return true;
}

WorkStatus OpenAndAllocateFileWork::ExecuteTask() {
  try {
    if (!OpenAndAllocate()) {
      return WorkStatus(
          WorkResult::FatalError,
          MakeTransferErrorData(TransferError::ContentError,
                                "OpenAndAllocateFileWork::ExecuteTask: " + fileData_->filePath +
                                    " is a file another entry of the package "
                                    "already names"));
    }
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
