// Before any file of the package is written: every path of the package is looked at in the
// destination. A folder where the package has a file, or a file where it has a folder, is
// replaced at the commit when the previous transfer into this destination wrote it (or it is an
// empty folder); anything else fails the transfer here, with nothing written.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

struct DestinationPlan;

class CheckDestinationWork : public TransferWork, public SimpleWork {
 public:
  CheckDestinationWork(std::shared_ptr<TransferWorkInterface> workInterface,
                       std::shared_ptr<DestinationPlan> plan);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<DestinationPlan> plan_;
};

}  // namespace kiv
