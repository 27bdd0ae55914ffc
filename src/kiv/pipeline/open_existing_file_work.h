// Opens a file of a verification, which must exist with the manifest's size.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class TransferSharedFileData;

class OpenExistingFileWork : public TransferWork, public SimpleWork {
 public:
  OpenExistingFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                       std::shared_ptr<TransferSharedFileData> fileData);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<TransferSharedFileData> fileData_;
};

}  // namespace kiv
