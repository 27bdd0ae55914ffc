// Fetches a chunk only when it does not already verify: the check is the condition, the
// request-and-check sequence the failure branch.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/conditional_work.h"

namespace kiv {

class TransferSharedMapData;

class ConditionalTransferChunkWork : public TransferWork, public ConditionalWork {
 public:
  ConditionalTransferChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
                               std::shared_ptr<TransferSharedMapData> chunk);

  // "name", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  // A work of every chunk or file, never important: its ordinary completions are not described.
  bool CanBeImportant() const override { return false; }
  // A chunk that does not verify is about to be fetched: a program file is banned from running
  // first.
  CompletionRecord OnChildComplete(const std::shared_ptr<Work>& child,
                                   const WorkStatus& status) override;

 private:
  const std::shared_ptr<TransferSharedMapData> chunk_;
  const std::shared_ptr<Work> condition_;
};

}  // namespace kiv
