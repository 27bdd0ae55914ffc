// Paging a mapped chunk into memory before it is checked or written.
#include "kiv/pipeline/prefetch_chunk_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/file/memory_mapped_data.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

PrefetchChunkWork::PrefetchChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                     std::shared_ptr<TransferSharedMapData> chunk)
    : TransferWork(std::move(workInterface)),
      SimpleWork(GetWorkInterface()->GetBehavior().logManager),
      chunk_(std::move(chunk)) {}

void PrefetchChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("PrefetchChunkWork"));
  DescribeTransferId(tree);
}

WorkStatus PrefetchChunkWork::ExecuteTask() {
  try {
    const std::shared_ptr<file::MemoryMappedData> view = chunk_->GetView();
    if (!view) {
      return WorkStatus(WorkResult::FatalError,
                        MakeTransferErrorData(TransferError::InternalError,
                                              "PrefetchChunkWork::ExecuteTask has no shared map"));
    }
    // A chunk of a file this run created is not read before its request.
    const TransferSharedMapData& chunk = *chunk_;
    if (chunk.IsUntried() && chunk.fileData &&
        chunk.fileData->IsNewlyAllocated()) {
      return WorkStatus(WorkResult::Success);
    }
    view->Fetch();
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
