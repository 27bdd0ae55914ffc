// Acquisition of the client's geolocation.
#include "kiv/pipeline/get_geolocation_work.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/geolocation_manifest.h"
#include "kiv/manifest/http_geolocation_manifest_factory.h"
#include "kiv/manifest/standard_geolocation_manifest.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/geolocation_status_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// A negative retry setting is raised to 0 before the cast, so for example -3 gives no retries
// instead of a huge unsigned count.
GetGeolocationWork::GetGeolocationWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(workInterface),
      LimitedRetrySimpleWork(workInterface->GetGeolocationCallback(),
                             static_cast<uint32_t>(std::max(
                                 0, workInterface->GetBehavior().settings.geolocationRetries))) {
  // The complete and retry callbacks are added only when the behavior has a log manager.
  if (WorkLogManager* log = workInterface->GetBehavior().logManager) {
    AddCompleteCallback(log);
    AddRetryCallback(log);
  }
}

void GetGeolocationWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("GetGeolocationWork"));
  tree.put("important", std::string("true"));
  DescribeTransfer(tree);
}

WorkStatus GetGeolocationWork::ExecuteTask() {
  try {
    TransferWorkInterface& transfer = *GetWorkInterface();
    GeolocationManifestFactory* factory = transfer.GetBehavior().geolocationManifestFactory;
    if (!factory) throw std::logic_error("GetGeolocationWork::ExecuteTask has no factory");
    // An HTTP factory builds its source on the transfer's session; any other factory builds one
    // without it.
    auto* http = dynamic_cast<HttpGeolocationManifestFactory*>(factory);
    std::shared_ptr<ManifestSource> source =
        http ? http->CreateSource(transfer.GetSession()) : factory->CreateSource();
    std::shared_ptr<GeolocationManifest> geolocation;
    {
      // For the rest of this block the source is held in source_, where Interrupt can abort it; it
      // is released when the guard leaves the block.
      ManifestSourceSlotGuard slot(source_, source);
      // An interrupt that came before the source was stored could not abort it.
      if (IsInterrupted()) return WorkStatus(WorkResult::Interrupted);
      // Load throws both when the answer cannot be read and when the fetch itself fails; the catch
      // below tells the two apart.
      geolocation = factory->Load(*source);
    }
    return WorkStatus(WorkResult::Success, std::make_shared<GeolocationStatusData>(geolocation));
  } catch (...) {
    // Whatever was thrown is judged below, the exception kept in the status.
    const std::exception_ptr exception = std::current_exception();
    // The service answered but gave no usable country, so the work succeeds with an empty
    // geolocation and GeofenceWork then judges the empty code.
    if (IsManifestContentException(exception)) {
      // The service answered, but not with a country: judge the transfer by an empty code.
      return WorkStatus(WorkResult::Success, std::make_shared<GeolocationStatusData>(
                                                 std::make_shared<StandardGeolocationManifest>()));
    }
    // A failed fetch is not turned into an empty country; its status comes from
    // ManifestExceptionStatus, so a blocked service does not get past the geofence.
    return ManifestExceptionStatus(exception);
  }
}

// Aborts whatever source is stored in the slot at that moment; with none stored, the IsInterrupted
// check before Load stops the work.
void GetGeolocationWork::Interrupt() { source_.Abort(); }

}  // namespace kiv
