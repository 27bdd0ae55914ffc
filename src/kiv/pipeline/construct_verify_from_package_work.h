// Builds the file level of a verification once the package is known and hands it to the root's
// deferred work.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class DeferredWork;

class ConstructVerifyFromPackageWork : public TransferWork, public SimpleWork {
 public:
  ConstructVerifyFromPackageWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                 std::shared_ptr<DeferredWork> deferred);

  // "name", then the transfer's parameters.
  void Describe(boost::property_tree::ptree& tree) const override;
  // As ConstructTransferFromPackageWork, with the verification's file works.
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<DeferredWork> deferred_;
};

}  // namespace kiv
