// Building the data of one transfer run.
#include "kiv/transfer/standard_transfer_data.h"

#include "kiv/http/session.h"
#include "kiv/http/session_factory.h"
#include "kiv/manifest/geolocation_manifest.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/transfer/transfer_status_impl.h"

namespace kiv {

// The status is given &this->params, the member rather than the argument, so it keeps pointing at
// this run's own copy; params is declared first, so it is set before status. Without a session
// factory, session stays null.
StandardTransferData::StandardTransferData(const TransferParams& params,
                                           const TransferBehavior& behavior, MillisecondClock clock)
    : params(params),
      behavior(behavior),
      status(std::make_shared<TransferStatusImpl>(
          &this->params, behavior.settings.speedWindowSeconds, behavior.settings.estimateRefreshMs,
          std::move(clock))),
      session(behavior.sessionFactory ? behavior.sessionFactory->Create() : nullptr) {}

// Members are destroyed in reverse order of declaration, so status is released before the params
// it points at.
StandardTransferData::~StandardTransferData() = default;

}  // namespace kiv
