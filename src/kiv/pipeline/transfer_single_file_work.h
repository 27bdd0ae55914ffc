// One file of a download: open and allocate, fetch the chunks that do not verify, close. When
// the work goes away it releases the file and registers it with the transfer, so a cancel that
// deletes files finds it.
#pragma once

#include <memory>

#include "kiv/pipeline/single_file_work.h"

namespace kiv {

class LazyParallelTransferMultipleChunksWork;

class TransferSingleFileWork : public SingleFileWork {
 public:
  // A file of size 0 has no chunk level: it is opened (created empty) and closed.
  TransferSingleFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                         std::shared_ptr<const FileManifest> file);
  // Drops the views of chunks still in flight and the file, then registers the file's path.
  // Never throws.
  ~TransferSingleFileWork() override;

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;

 private:
  std::shared_ptr<LazyParallelTransferMultipleChunksWork> chunks_;
};

}  // namespace kiv
