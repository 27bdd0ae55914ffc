// The initialization stage of a verification: manifests, geolocation, geofence, and the
// construction of the file level into the root's deferred work.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/sequential_work.h"

namespace kiv {

class DeferredWork;

class InitializeVerifyWork : public TransferWork, public SequentialWork {
 public:
  // Children: GetManifestsWork, GetGeolocationWork, GeofenceWork,
  // ConstructVerifyFromPackageWork (which fills deferred). The transfer's initialization
  // observer learns of its end.
  InitializeVerifyWork(std::shared_ptr<TransferWorkInterface> workInterface,
                       std::shared_ptr<DeferredWork> deferred);

  // "name", then the transfer's parameters.
  void Describe(boost::property_tree::ptree& tree) const override;
};

}  // namespace kiv
