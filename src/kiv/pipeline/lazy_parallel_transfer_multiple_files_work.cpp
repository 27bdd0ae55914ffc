// The package's other files downloaded several at a time.
#include "kiv/pipeline/lazy_parallel_transfer_multiple_files_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/pipeline/transfer_single_file_work.h"

namespace kiv {

// Takes the package's other files. A package with none, or no package at all, throws the
// empty-cluster logic_error.
LazyParallelTransferMultipleFilesWork::LazyParallelTransferMultipleFilesWork(
    std::shared_ptr<TransferWorkInterface> workInterface)
    : LazyParallelFilesWork(
          std::move(workInterface), &PackageManifest::GetOtherFiles,
          "LazyParallelTransferMultipleFilesWork constructed with empty cluster") {}

void LazyParallelTransferMultipleFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("LazyParallelTransferMultipleFilesWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

// Each file gets its own TransferSingleFileWork on the same transfer interface. The
// LazyParallelWork base decides when each file is started.
std::shared_ptr<Work> LazyParallelTransferMultipleFilesWork::CreateFileWork(
    const std::shared_ptr<const FileManifest>& file) {
  return std::make_shared<TransferSingleFileWork>(GetWorkInterface(), file);
}

}  // namespace kiv
