// One file of a download: open and allocate, fetch the chunks that do not verify, close. When
// the work goes away it releases the file and registers it with the transfer, so a cancel that
// deletes files finds it.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/sequential_work.h"

namespace kiv {

class FileManifest;
class LazyParallelTransferMultipleChunksWork;
class TransferSharedFileData;

class TransferSingleFileWork : public TransferWork, public SequentialWork {
 public:
  // A file of size 0 has no chunk level: it is opened (created empty) and closed.
  TransferSingleFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                         std::shared_ptr<const FileManifest> file);
  // Drops the views of chunks still in flight and the file, then registers the file's path.
  // Never throws.
  ~TransferSingleFileWork() override;

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<TransferSharedFileData>& GetFileData() const { return fileData_; }

 private:
  const std::shared_ptr<TransferSharedFileData> fileData_;
  std::shared_ptr<LazyParallelTransferMultipleChunksWork> chunks_;
};

}  // namespace kiv
