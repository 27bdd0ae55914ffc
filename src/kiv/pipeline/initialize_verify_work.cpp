// The initialization stage of a verification.
#include "kiv/pipeline/initialize_verify_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/construct_verify_from_package_work.h"
#include "kiv/pipeline/geofence_work.h"
#include "kiv/pipeline/get_geolocation_work.h"
#include "kiv/pipeline/get_manifests_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/deferred_work.h"

namespace kiv {

// The 4 matches the four children added below, which run in this order: manifests first, because
// geolocation, the geofence and the construction of the file level all build on them.
InitializeVerifyWork::InitializeVerifyWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                           std::shared_ptr<DeferredWork> deferred)
    : TransferWork(workInterface), SequentialWork(workInterface->GetInitializeCallback(), 4) {
  AddCompleteCallback(workInterface->GetBehavior().logManager);
  AddChild(std::make_shared<GetManifestsWork>(workInterface));
  AddChild(std::make_shared<GetGeolocationWork>(workInterface));
  AddChild(std::make_shared<GeofenceWork>(workInterface));
  AddChild(std::make_shared<ConstructVerifyFromPackageWork>(workInterface, std::move(deferred)));
}

// Unlike the manifest works, no "important" key is written, only the name and the transfer's
// parameters.
void InitializeVerifyWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("InitializeVerifyWork"));
  DescribeTransfer(tree);
}

}  // namespace kiv
