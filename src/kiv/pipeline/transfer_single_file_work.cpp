#include "kiv/pipeline/transfer_single_file_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/pipeline/close_file_work.h"
#include "kiv/pipeline/lazy_parallel_transfer_multiple_chunks_work.h"
#include "kiv/pipeline/open_and_allocate_file_work.h"
#include "kiv/pipeline/signed_chunk_digests.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

TransferSingleFileWork::TransferSingleFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                               std::shared_ptr<const FileManifest> file)
    : TransferWork(std::move(workInterface)),
      SequentialWork(GetWorkInterface()->GetBehavior().logManager, 3),
      fileData_(std::make_shared<TransferSharedFileData>(
          file->GetPath(), file->GetSize(), SignedChunkDigests(*GetWorkInterface(), *file))) {
  const auto& wi = GetWorkInterface();
  AddChild(std::make_shared<OpenAndAllocateFileWork>(wi, fileData_));
  if (fileData_->fileSize != 0) {
    chunks_ = std::make_shared<LazyParallelTransferMultipleChunksWork>(wi, file, fileData_);
    AddChild(chunks_);
  }
  AddChild(std::make_shared<CloseFileWork>(wi, fileData_));
}

TransferSingleFileWork::~TransferSingleFileWork() {
  try {
    if (fileData_->fileSize != 0 && chunks_) chunks_->DropViews();
    fileData_->SetSharedFile(nullptr);
    fileData_->SetSync(nullptr);
  } catch (...) {
  }
}

void TransferSingleFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("TransferSingleFileWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

}  // namespace kiv
