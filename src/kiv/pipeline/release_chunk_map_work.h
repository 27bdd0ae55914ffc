// Drops a chunk's view; its descriptor closes when its last holder lets it go.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class TransferSharedMapData;

class ReleaseChunkMapWork : public TransferWork, public SimpleWork {
 public:
  ReleaseChunkMapWork(std::shared_ptr<TransferWorkInterface> workInterface,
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
