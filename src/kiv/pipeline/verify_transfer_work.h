// The root of a verification's work tree: initialization, then the verification of every file
// already in the destination (built once the package is known).
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/sequential_work.h"

namespace kiv {

class DeferredWork;

class VerifyTransferWork : public TransferWork, public SequentialWork {
 public:
  // Builds InitializeVerifyWork and a DeferredWork. The transfer's work-complete observer learns
  // of its end.
  explicit VerifyTransferWork(std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", then the transfer's parameters.
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<DeferredWork>& GetDeferredWork() const { return deferred_; }

 private:
  const std::shared_ptr<DeferredWork> deferred_;
};

}  // namespace kiv
