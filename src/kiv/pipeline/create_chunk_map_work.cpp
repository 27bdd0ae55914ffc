// Mapping one chunk of the open file for the chunk's other works.
#include "kiv/pipeline/create_chunk_map_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/file/memory_mapped_data.h"
#include "kiv/file/shared_file.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// The work interface has already been moved into TransferWork, so the log manager for SimpleWork
// is reached through GetWorkInterface() rather than the parameter.
CreateChunkMapWork::CreateChunkMapWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                       std::shared_ptr<TransferSharedMapData> chunk)
    : TransferWork(std::move(workInterface)),
      SimpleWork(GetWorkInterface()->GetBehavior().logManager),
      chunk_(std::move(chunk)) {}

void CreateChunkMapWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("CreateChunkMapWork"));
  DescribeTransferId(tree);
}

// Takes the shared file from the chunk's file data, maps the chunk's range of it and stores the
// view on the shared chunk object, where the chunk's other works find it.
WorkStatus CreateChunkMapWork::ExecuteTask() {
  try {
    const std::shared_ptr<file::SharedFile> file =
        chunk_->fileData ? chunk_->fileData->GetSharedFile() : nullptr;
    // Either a chunk without file data or file data without a shared file ends the work as a fatal
    // internal error, and nothing is mapped.
    if (!file) {
      return WorkStatus(
          WorkResult::FatalError,
          MakeTransferErrorData(TransferError::InternalError,
                                "CreateChunkMapWork::ExecuteTask has no shared file"));
    }
    // Map can throw, for example on a failed mapping; that exception is turned into the work's
    // status by the catch below, and no view is set.
    chunk_->SetView(file->Map(chunk_->lowerBound, chunk_->upperBound));
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
