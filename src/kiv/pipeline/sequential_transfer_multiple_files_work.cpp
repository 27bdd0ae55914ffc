// Downloading a list of files one at a time, in list order.
#include "kiv/pipeline/sequential_transfer_multiple_files_work.h"

#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/transfer_single_file_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// SequentialWork gets files.size() as its second argument, the same number as the children the
// loop below adds. Base initializers run before the body, so this happens before the empty check.
SequentialTransferMultipleFilesWork::SequentialTransferMultipleFilesWork(
    std::shared_ptr<TransferWorkInterface> workInterface, const FileManifestList& files)
    : TransferWork(std::move(workInterface)),
      SequentialWork(GetWorkInterface()->GetBehavior().logManager, files.size()) {
  // An empty list is refused only here, after the bases were built, so a sequence without children
  // never gets to run.
  if (files.empty()) {
    throw std::logic_error("SequentialTransferMultipleFilesWork constructed with empty cluster");
  }
  // Children are added, and so run, in the list's order. Each child shares this work's interface.
  for (const auto& file : files) {
    AddChild(std::make_shared<TransferSingleFileWork>(GetWorkInterface(), file));
  }
}

void SequentialTransferMultipleFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("SequentialTransferMultipleFilesWork"));
  // Unlike the per-chunk and per-file works, this sequence describes itself as important.
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

}  // namespace kiv
