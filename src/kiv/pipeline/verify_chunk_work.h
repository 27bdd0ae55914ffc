// Checks a mapped chunk against its CRC-32 in place, and against its signed SHA-256 when the
// package has one; a match of both settles the chunk's progress and counts it verified, a
// mismatch of either rewinds it and blames the node that sent it.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class TransferSharedMapData;

class VerifyChunkWork : public TransferWork, public SimpleWork {
 public:
  VerifyChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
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
