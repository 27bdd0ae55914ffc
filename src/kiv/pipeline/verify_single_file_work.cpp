// One file of a verification: open, check every chunk, close.
#include "kiv/pipeline/verify_single_file_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/pipeline/lazy_parallel_verify_multiple_chunks_work.h"
#include "kiv/pipeline/open_existing_file_work.h"
#include "kiv/pipeline/transfer_shared_file_data.h"

namespace kiv {

// Builds the verification of one file as two steps: opening the existing file, then checking its
// chunks in parallel. For a file of size 0, nullptr takes the place of the chunk work. Both
// children get the same file data object from GetFileData, which SingleFileWork's constructor has
// already made usable, since fileSize is read from it here.
VerifySingleFileWork::VerifySingleFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                           std::shared_ptr<const FileManifest> file)
    : SingleFileWork(std::move(workInterface), file) {
  const auto& wi = GetWorkInterface();
  Build(std::make_shared<OpenExistingFileWork>(wi, GetFileData()),
        GetFileData()->fileSize != 0
            ? std::make_shared<LazyParallelVerifyMultipleChunksWork>(wi, file, GetFileData())
            : nullptr);
}

// Unlike the per-chunk works, this work is marked important. It carries only the transfer's
// identifier; the full parameters are left to the root work's description.
void VerifySingleFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("VerifySingleFileWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

}  // namespace kiv
