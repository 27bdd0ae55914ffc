// Pages a mapped chunk into memory in one pass before it is checked or written.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class TransferSharedMapData;

class PrefetchChunkWork : public TransferWork, public SimpleWork {
 public:
  PrefetchChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
                    std::shared_ptr<TransferSharedMapData> chunk);

  // "name", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  // A work of every chunk or file, never important: its ordinary completions are not described.
  bool CanBeImportant() const override { return false; }
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  const std::shared_ptr<TransferSharedMapData> chunk_;
};

}  // namespace kiv
