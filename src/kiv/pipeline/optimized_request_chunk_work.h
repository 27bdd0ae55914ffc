// One HTTP range request per attempt for one chunk: asks the node chooser for a node and its
// time-outs, streams the body into the chunk's view, and accounts the outcome in the node's
// statistics, the chooser and the chunk's record. Attempts rotate through distinct nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "kiv/http/request.h"
#include "kiv/pipeline/optimized_request_params.h"
#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/limited_retry_simple_work.h"

namespace kiv::http {
class Request;
}

namespace kiv {

class TransferSharedMapData;

class OptimizedRequestChunkWork : public TransferWork, public LimitedRetrySimpleWork {
 public:
  OptimizedRequestChunkWork(uint32_t maxRetries,
                            std::shared_ptr<TransferWorkInterface> workInterface,
                            std::shared_ptr<TransferSharedMapData> chunk);

  // "name", "transferId", then the chunk's description.
  void Describe(boost::property_tree::ptree& tree) const override;
  // A free retry (an explored node's failure, or a time-out while the limits can still grow)
  // repeats without using up the allowance.
  bool CanRetry() override;
  WorkStatus ExecuteTask() override;
  // Cancels the request in progress, if any.
  void Interrupt() override;

  // How an attempt's state ends the work, and whether it tells the chooser.
  static WorkResult ResultForState(http::State state);
  static bool IsReportedToChooser(http::State state);

  // The attempt's parameters; for tests and the log.
  const OptimizedRequestParams& GetRequestParams() const { return params_; }

 private:
  WorkStatus Attempt();
  void ClearRequest();

  const std::shared_ptr<TransferSharedMapData> chunk_;
  OptimizedRequestParams params_;
  std::mutex requestLock_;
  std::shared_ptr<http::Request> request_;
};

}  // namespace kiv
