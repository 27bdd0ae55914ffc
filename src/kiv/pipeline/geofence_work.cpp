// The country policy check of a transfer.
#include "kiv/pipeline/geofence_work.h"

#include <boost/property_tree/ptree.hpp>
#include <new>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/geolocation_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/transfer_exception_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// The shared pointer is copied into TransferWork, not moved, so it can still be read here for the
// log manager.
GeofenceWork::GeofenceWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(workInterface), SimpleWork(workInterface->GetBehavior().logManager) {}

void GeofenceWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("GeofenceWork"));
  tree.put("important", std::string("true"));
  DescribeTransfer(tree);
}

// Reads both manifests from the transfer and asks the package whether the geolocation's country is
// allowed; the work never retries, and every outcome other than an allowed country is FatalError.
WorkStatus GeofenceWork::ExecuteTask() {
  try {
    TransferWorkInterface& transfer = *GetWorkInterface();
    const std::shared_ptr<PackageManifest> package = transfer.GetPackage();
    const std::shared_ptr<GeolocationManifest> geolocation = transfer.GetGeolocation();
    // Without either manifest there is nothing to judge, so the work fails as an internal error
    // rather than letting the transfer through.
    if (!package || !geolocation) {
      return WorkStatus(WorkResult::FatalError,
                        MakeTransferErrorData(TransferError::InternalError,
                                              "GeofenceWork::ExecuteTask called without package "
                                              "or geolocation"));
    }
    // An empty code, from a service that gave no usable answer, is passed on unchanged, and the
    // package's policy decides on it.
    const std::string country = geolocation->GetCountryCode();
    if (package->IsCountryAllowed(country)) return WorkStatus(WorkResult::Success);
    // For a country "XY" the data reads "Geofence|XY"; an empty code gives "Geofence|".
    return WorkStatus(WorkResult::FatalError,
                      MakeTransferErrorData(TransferError::Geofenced, "Geofence|" + country));
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as OutOfMemory, kept apart from the internal error that
    // every other exception becomes.
    return WorkStatus(
        WorkResult::FatalError,
        MakeTransferExceptionData(std::current_exception(), TransferError::OutOfMemory));
  } catch (...) {
    // Anything else is an internal error, the exception kept in the status.
    return WorkStatus(
        WorkResult::FatalError,
        MakeTransferExceptionData(std::current_exception(), TransferError::InternalError));
  }
}

}  // namespace kiv
