// Closing a file's sequence: the flushes the engine asks for, then the file let go.
#include "kiv/pipeline/close_file_work.h"

#include <boost/property_tree/ptree.hpp>
#include <string>
#include <system_error>

#include "kiv/file/exceptions.h"
#include "kiv/file/shared_file.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/posix/file_sync.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

CloseFileWork::CloseFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                             std::shared_ptr<TransferSharedFileData> fileData)
    : TransferWork(std::move(workInterface)),
      SimpleWork(GetWorkInterface()->GetBehavior().logManager),
      fileData_(std::move(fileData)) {}

void CloseFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("CloseFileWork"));
  DescribeTransferId(tree);
}

WorkStatus CloseFileWork::ExecuteTask() {
  try {
    if (const auto file = fileData_->GetSharedFile()) {
      // Chunk writes never shorten a file, but a file cut under the transfer behind its last
      // verified chunk has lost bytes that were counted: the file is not complete.
      const uint64_t size = file->GetSize();
      if (size < fileData_->fileSize) {
        throw file::InvalidMapException("CloseFileWork " + fileData_->filePath +
                                        ": the file shrank to " + std::to_string(size) + " of " +
                                        std::to_string(fileData_->fileSize) + " bytes");
      }
    }
    if (const auto sync = fileData_->GetSync()) {
      // Every chunk has verified and released its view by now; what is still dirty in the page
      // cache is written here, before the transfer can complete or lift the execute ban.
      const int error = sync->Sync();
      if (error != 0) {
        return WorkStatus(WorkResult::FatalError,
                          MakeTransferErrorData(TransferError::WriteError,
                                                "CloseFileWork::ExecuteTask could not flush " +
                                                    fileData_->filePath + ": " +
                                                    std::generic_category().message(error)));
      }
      // The file's entry, and those of the folders created for it, live in the folders above.
      const std::string staged = fileData_->GetStagedPath();
      const int folderError = posix::SyncFolders(GetWorkInterface()->GetParamsRef().destPath,
                                                 staged.empty() ? fileData_->filePath : staged);
      if (folderError != 0) {
        return WorkStatus(
            WorkResult::FatalError,
            MakeTransferErrorData(TransferError::WriteError,
                                  "CloseFileWork::ExecuteTask could not flush the folders of " +
                                      fileData_->filePath + ": " +
                                      std::generic_category().message(folderError)));
      }
      fileData_->SetSync(nullptr);
    }
    if (const auto file = fileData_->GetSharedFile();
        file && GetWorkInterface()->GetBehavior().settings.allowExecute) {
      // The file is whole and still open: one read of its head now spares the lifting of the
      // execute ban an open of every file that is no program. A failed look decides nothing.
      try {
        GetWorkInterface()->NoteProgramCheck(fileData_->filePath,
                                             file->IsProgram(fileData_->filePath));
      } catch (...) {
        // A failed look decides nothing: lifting the execute ban looks again.
      }
    }
    fileData_->SetSharedFile(nullptr);
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
