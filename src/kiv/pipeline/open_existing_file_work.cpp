// Opening a file of a verification, which must exist with the manifest's size.
#include "kiv/pipeline/open_existing_file_work.h"

#include <boost/property_tree/ptree.hpp>
#include <string>

#include "kiv/file/exceptions.h"
#include "kiv/file/filesystem.h"
#include "kiv/file/shared_file.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/destination_path.h"
#include "kiv/pipeline/transfer_exception_data.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// TransferWork is initialized first because it is listed first among the bases, so
// GetWorkInterface() already holds the interface when SimpleWork takes its log manager.
OpenExistingFileWork::OpenExistingFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                           std::shared_ptr<TransferSharedFileData> fileData)
    : TransferWork(std::move(workInterface)),
      SimpleWork(GetWorkInterface()->GetBehavior().logManager),
      fileData_(std::move(fileData)) {}

void OpenExistingFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("OpenExistingFileWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

// The path is checked, the file opened without being created, registered by identity, then
// compared by size. Only a file that passes all of these is handed to fileData_. Each refusal is a
// FatalError of kind ChecksumMismatch, because the copy on disk is not the package.
WorkStatus OpenExistingFileWork::ExecuteTask() {
  // A missing, unreadable or misplaced file means the copy on disk is not the package.
  const auto mismatch = [this](const char* what) {
    // Runs only inside the catch handlers, so std::current_exception() is the exception just
    // caught. Without a what, the exception's own reason stays in the data.
    auto data =
        MakeTransferExceptionData(std::current_exception(), TransferError::ChecksumMismatch);
    if (what != nullptr) data->SetReason(fileData_->filePath + " " + what);
    return WorkStatus(WorkResult::FatalError, std::move(data));
  };
  try {
    const std::string folder = GetWorkInterface()->GetParamsRef().destPath;
    const uint64_t size = fileData_->fileSize;
    CheckPackagePath(fileData_->filePath);
    // The last two arguments are first and last byte offsets, so size 4096 gives 0..4095. An empty
    // file gives 0..0 rather than wrapping size - 1 to UINT64_MAX.
    auto file = GetWorkInterface()->GetBehavior().filesystem->OpenSharedFile(
        folder, fileData_->filePath, file::OpenMode::OpenExisting, true, 0,
        size == 0 ? 0 : size - 1);
    // The copy on disk is not the package when two of its entries are one file.
    if (!GetWorkInterface()->RegisterOpenedFile(fileData_->filePath, file->Identity(), false)) {
      auto data =
          MakeTransferErrorData(TransferError::ChecksumMismatch,
                                "OpenExistingFileWork::ExecuteTask: " + fileData_->filePath +
                                    " is a file another entry already names");
      data->SetReason(fileData_->filePath +
                      " is a file another entry of the package already names");
      return WorkStatus(WorkResult::FatalError, std::move(data));
    }
    // A file of the wrong length, say 4095 bytes where 4096 are expected, is refused before any
    // chunk is read.
    if (file->GetSize() != size) {
      auto data = MakeTransferErrorData(TransferError::ChecksumMismatch,
                                        "OpenExistingFileWork::ExecuteTask: size mismatch");
      data->SetReason(fileData_->filePath + " has " + std::to_string(file->GetSize()) +
                      " bytes instead of " + std::to_string(size));
      return WorkStatus(WorkResult::FatalError, std::move(data));
    }
    // Only on success does the opened file reach the shared data, where the later works find it.
    fileData_->SetSharedFile(std::move(file));
    return WorkStatus(WorkResult::Success);
  } catch (const file::BadPathException&) {
    // Only a missing file gets a reason of its own ("is missing"); the other file errors here keep
    // the exception's reason.
    return mismatch(nullptr);
  } catch (const file::NotFoundException&) {
    return mismatch("is missing");
  } catch (const file::InaccessibleException&) {
    return mismatch(nullptr);
  } catch (const file::InsufficientSpaceException&) {
    return mismatch(nullptr);
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
