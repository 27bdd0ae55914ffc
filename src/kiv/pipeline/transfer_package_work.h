// The root of a package transfer's work tree: initialization, then (after Start) the destination
// folder, the file level (built once the package is known), and, when execution is banned during
// downloads, lifting that ban.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/sequential_work.h"

namespace kiv {

class DeferredWork;

class TransferPackageWork : public TransferWork, public SequentialWork {
 public:
  // Builds the whole upper tree: InitializeTransferWork, PrepareDestinationWork, a DeferredWork,
  // and AllowExecuteWork when the setting allowExecute is on. The transfer's work-complete observer
  // learns of its end.
  explicit TransferPackageWork(std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", then the transfer's parameters.
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<DeferredWork>& GetDeferredWork() const { return deferred_; }

 private:
  const std::shared_ptr<DeferredWork> deferred_;
};

}  // namespace kiv
