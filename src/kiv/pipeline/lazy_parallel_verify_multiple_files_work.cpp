// Every file of the package verified, several at a time.
#include "kiv/pipeline/lazy_parallel_verify_multiple_files_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/pipeline/verify_single_file_work.h"

namespace kiv {

// The base reads the package's files through PackageManifest::GetFiles and raises the given
// message when that list turns out empty.
LazyParallelVerifyMultipleFilesWork::LazyParallelVerifyMultipleFilesWork(
    std::shared_ptr<TransferWorkInterface> workInterface)
    : LazyParallelFilesWork(std::move(workInterface), &PackageManifest::GetFiles,
                            "LazyParallelVerifyMultipleFilesWork constructed with empty package") {}

void LazyParallelVerifyMultipleFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("LazyParallelVerifyMultipleFilesWork"));
  // "important" is stored as the text "true", not as a boolean value.
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

std::shared_ptr<Work> LazyParallelVerifyMultipleFilesWork::CreateFileWork(
    const std::shared_ptr<const FileManifest>& file) {
  // Each file gets its own VerifySingleFileWork, built on the same work interface as this work, so
  // every file's verification reports to the same transfer.
  return std::make_shared<VerifySingleFileWork>(GetWorkInterface(), file);
}

}  // namespace kiv
