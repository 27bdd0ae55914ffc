// The first step of a transfer after it has started: makes sure the destination folder exists
// (creating it and its missing parents), so that the file works open their files inside it.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class PrepareDestinationWork : public TransferWork, public SimpleWork {
 public:
  explicit PrepareDestinationWork(std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", then "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  // Success once the destination is a folder. A transfer without a destination is an
  // InternalError; file errors (a file in the way, no permission) are classified by
  // TransferFileExceptionData.
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}
};

}  // namespace kiv
