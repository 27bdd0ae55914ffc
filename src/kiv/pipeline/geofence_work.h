// Checks the package's country policy against the client's country before any file is touched.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class GeofenceWork : public TransferWork, public SimpleWork {
 public:
  explicit GeofenceWork(std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "important", then the transfer's parameters.
  void Describe(boost::property_tree::ptree& tree) const override;
  // Success when the package allows the country; FatalError with Geofenced and "Geofence|<code>"
  // when it does not; InternalError without both manifests.
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}
};

}  // namespace kiv
