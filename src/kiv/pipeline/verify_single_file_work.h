// One file of a verification: open the existing file, check every chunk, close.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/sequential_work.h"

namespace kiv {

class FileManifest;
class TransferSharedFileData;

class VerifySingleFileWork : public TransferWork, public SequentialWork {
 public:
  // A file of size 0 has no chunk level: it only has to exist with size 0.
  VerifySingleFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                       std::shared_ptr<const FileManifest> file);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<TransferSharedFileData>& GetFileData() const { return fileData_; }

 private:
  const std::shared_ptr<TransferSharedFileData> fileData_;
};

}  // namespace kiv
