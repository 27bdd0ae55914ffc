// One file of a download: open and allocate, fetch what does not verify, close.
#include "kiv/pipeline/transfer_single_file_work.h"

#include <boost/property_tree/ptree.hpp>
#include <exception>

#include "kiv/pipeline/lazy_parallel_transfer_multiple_chunks_work.h"
#include "kiv/pipeline/open_and_allocate_file_work.h"
#include "kiv/pipeline/transfer_shared_file_data.h"

namespace kiv {

TransferSingleFileWork::TransferSingleFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                               std::shared_ptr<const FileManifest> file)
    : SingleFileWork(std::move(workInterface), file) {
  const auto& wi = GetWorkInterface();
  if (GetFileData()->fileSize != 0) {
    chunks_ = std::make_shared<LazyParallelTransferMultipleChunksWork>(wi, file, GetFileData());
  }
  Build(std::make_shared<OpenAndAllocateFileWork>(wi, GetFileData(), file), chunks_);
}

TransferSingleFileWork::~TransferSingleFileWork() {
  try {
    if (chunks_) chunks_->DropViews();
    GetFileData()->SetSharedFile(nullptr);
    GetFileData()->SetSync(nullptr);
  } catch (const std::exception&) {
    // A destructor must not throw. Letting go of a view or a descriptor can fail only on a lock
    // or a close; what is left is released with the last holder of the file's data.
  }
}

void TransferSingleFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("TransferSingleFileWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

}  // namespace kiv
