// Opens or creates a file of the download and gives it its final size; a file that already has
// it (an interrupted download) is left as it is, so its chunks resume.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class TransferSharedFileData;

class OpenAndAllocateFileWork : public TransferWork, public SimpleWork {
 public:
  OpenAndAllocateFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                          std::shared_ptr<TransferSharedFileData> fileData);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  // False when the opened file is one that another entry of the package already opened.
  bool OpenAndAllocate();

  const std::shared_ptr<TransferSharedFileData> fileData_;
};

}  // namespace kiv
