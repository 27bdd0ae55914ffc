// Asks the geolocation service where the client is; the transfer's geolocation observer takes
// the answer out of the status. A missing or unreadable answer is no country at all (the
// package's policy then judges the empty code), but a failed fetch waits for a retry: a blocked
// service must not become a way around the geofence.
#pragma once

#include <memory>

#include "kiv/pipeline/manifest_work_support.h"
#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/limited_retry_simple_work.h"

namespace kiv {

class GetGeolocationWork : public TransferWork, public LimitedRetrySimpleWork {
 public:
  // Retries a failed fetch geolocationRetries times per queueing.
  explicit GetGeolocationWork(std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", then the transfer's parameters.
  void Describe(boost::property_tree::ptree& tree) const override;
  // Success with a GeolocationStatusData, whose geolocation has no country code when the service
  // said it knows none (4xx) or answered something unreadable.
  WorkStatus ExecuteTask() override;
  // Aborts the fetch in progress.
  void Interrupt() override;

 private:
  ManifestSourceSlot source_;
};

}  // namespace kiv
