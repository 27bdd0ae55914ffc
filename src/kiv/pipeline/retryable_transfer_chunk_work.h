// Requests a chunk and checks it, starting over with a request to another node while the check
// fails, up to a limit that grows with the number of nodes. The check's verdict settles what the
// request tells about its node.
#pragma once

#include <cstdint>
#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/limited_retry_sequential_work.h"

namespace kiv {

class OptimizedRequestChunkWork;
class TransferSharedMapData;
class VerifyChunkWork;

class RetryableTransferChunkWork : public TransferWork, public LimitedRetrySequentialWork {
 public:
  RetryableTransferChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
                             std::shared_ptr<TransferSharedMapData> chunk);

  // "name", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  // A work of every chunk or file, never important: its ordinary completions are not described.
  bool CanBeImportant() const override { return false; }

  // max(nodes - 1, minimum) as unsigned numbers, nodes being the node list's size now.
  static uint32_t RetriesFor(TransferWorkInterface& workInterface, int32_t minimum);
};

}  // namespace kiv
