// Status detail of the work that acquired the client's geolocation; as a transfer status detail
// it stands for Geofenced, the error of a refused country.
#pragma once

#include <memory>

#include "kiv/transfer/transfer_status_data.h"

namespace kiv {

class GeolocationManifest;

class GeolocationStatusData : public TransferStatusData {
 public:
  explicit GeolocationStatusData(std::shared_ptr<GeolocationManifest> geolocation);

  TransferError ToTransferError() const override { return TransferError::Geofenced; }
  // "ip" and "country" when the manifest has a country code; otherwise "geolocation" = "null".
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<GeolocationManifest>& GetGeolocation() const { return geolocation_; }

 private:
  std::shared_ptr<GeolocationManifest> geolocation_;
};

}  // namespace kiv
