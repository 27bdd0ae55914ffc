// Acquires the partner's node list from the manifest host; the transfer's node-list observer
// takes it out of the status.
#pragma once

#include <memory>

#include "kiv/pipeline/manifest_work_support.h"
#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/limited_retry_simple_work.h"

namespace kiv {

class GetNodeListWork : public TransferWork, public LimitedRetrySimpleWork {
 public:
  // Retries a failed fetch manifestRetries times per queueing.
  explicit GetNodeListWork(std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", then the transfer's parameters.
  void Describe(boost::property_tree::ptree& tree) const override;
  // Success with a NodeListStatusData.
  WorkStatus ExecuteTask() override;
  // Aborts the fetch in progress.
  void Interrupt() override;
  // Queued again: the fetch budget starts afresh at the next run.
  void Reset() override;

 private:
  ManifestSourceSlot source_;
};

}  // namespace kiv
