// One HTTP range request per attempt for one chunk: asks the node chooser for a node and its
// time-outs, streams the body into the chunk's view, and accounts the outcome in the node's
// statistics, the chooser and the chunk's record. Attempts rotate through distinct nodes. A
// node's success is told only once the chunk's check has judged its bytes; a request that stalls
// or lags is cut and the chunk goes on from another node, or, at a download's end, a lagging
// request is raced by a node with room for the rest of its chunk (ChunkRace).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "kiv/http/request.h"
#include "kiv/pipeline/optimized_request_params.h"
#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/limited_retry_simple_work.h"

namespace kiv::http {
class Request;
}

namespace kiv {

class ChunkRace;
class TransferSharedMapData;

class OptimizedRequestChunkWork : public TransferWork, public LimitedRetrySimpleWork {
 public:
  OptimizedRequestChunkWork(uint32_t maxRetries,
                            std::shared_ptr<TransferWorkInterface> workInterface,
                            std::shared_ptr<TransferSharedMapData> chunk);

  // "name", "transferId", then the chunk's description.
  void Describe(boost::property_tree::ptree& tree) const override;
  // A work of every chunk or file, never important: its ordinary completions are not described.
  bool CanBeImportant() const override { return false; }
  // A free retry (an unexplored node's failure, or a time-out while the limits can still grow)
  // repeats without using up the allowance, at most FreeRetryLimit() times per queueing; after
  // that a free retry costs like any other.
  bool CanRetry() override;
  // Restores the allowance and the free retries.
  void Reset() override;
  WorkStatus ExecuteTask() override;
  // Cancels the request in progress, if any.
  void Interrupt() override;

  // How an attempt's state ends the work, and whether it tells the chooser.
  static WorkResult ResultForState(http::State state);
  static bool IsReportedToChooser(http::State state);

  // Twice the node count: enough for every node to be explored and to time out once while the
  // limits grow, too few for a chunk whose every node stalls to be repeated for ever.
  uint32_t FreeRetryLimit() const { return freeRetryLimit_; }

  // The attempt's parameters; for tests and the log.
  const OptimizedRequestParams& GetRequestParams() const { return params_; }

 private:
  WorkStatus Attempt();
  // Waits for a candidate node with room, lets the chooser pick among those and counts the
  // request of expected bytes in flight on the chosen node; a status when the wait was
  // interrupted.
  std::optional<WorkStatus> ChooseNode(uint64_t expected);
  void ClearRequest();
  // The chunk's rest came from the racer of its lagging request: the lagging request is told as
  // superseded, the racer's bytes it lacked go into the file after its own, and the racer's
  // success is held for the chunk's check.
  WorkStatus RacerWon(ChunkRace& race, http::WriteCallback& writer, uint64_t endPosition,
                      http::RequestResult original, uint32_t originalIndex, uint32_t racerIndex);

  const std::shared_ptr<TransferSharedMapData> chunk_;
  OptimizedRequestParams params_;
  const uint32_t freeRetryLimit_;
  // Touched only by the thread that runs the work, and by Reset before it is queued.
  uint32_t freeRetries_ = 0;
  std::mutex requestLock_;
  std::shared_ptr<http::Request> request_;
};

}  // namespace kiv
