// The end of a package transfer, once every file has verified: the temporary files are renamed
// over their final names (program files last, each made executable just before its rename),
// entries that changed kind are replaced, files the package dropped are removed while they are
// as the previous transfer left them, and the destination's list is written for the next one.
// A commit cut short is rolled forward by the next transfer of the same version, which finds
// the temporary files still there.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

struct DestinationPlan;

class CommitStagedFilesWork : public TransferWork, public SimpleWork {
 public:
  CommitStagedFilesWork(std::shared_ptr<TransferWorkInterface> workInterface,
                        std::shared_ptr<DestinationPlan> plan);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<DestinationPlan> plan_;
};

}  // namespace kiv
