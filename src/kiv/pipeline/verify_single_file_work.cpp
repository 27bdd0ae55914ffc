#include "kiv/pipeline/verify_single_file_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/pipeline/close_file_work.h"
#include "kiv/pipeline/lazy_parallel_verify_multiple_chunks_work.h"
#include "kiv/pipeline/open_existing_file_work.h"
#include "kiv/pipeline/signed_chunk_digests.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

VerifySingleFileWork::VerifySingleFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                           std::shared_ptr<const FileManifest> file)
    : TransferWork(std::move(workInterface)),
      SequentialWork(GetWorkInterface()->GetBehavior().logManager, 3),
      fileData_(std::make_shared<TransferSharedFileData>(
          file->GetPath(), file->GetSize(), SignedChunkDigests(*GetWorkInterface(), *file))) {
  const auto& wi = GetWorkInterface();
  AddChild(std::make_shared<OpenExistingFileWork>(wi, fileData_));
  if (fileData_->fileSize != 0) {
    AddChild(std::make_shared<LazyParallelVerifyMultipleChunksWork>(wi, file, fileData_));
  }
  AddChild(std::make_shared<CloseFileWork>(wi, fileData_));
}

void VerifySingleFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("VerifySingleFileWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

}  // namespace kiv
