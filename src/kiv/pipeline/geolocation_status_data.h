// Carries the client's geolocation from the work that acquired it to the transfer. A geolocation
// without a country code stands for a service that gave no usable answer.
#pragma once

#include <memory>

#include "kiv/transfer/transfer_status_data.h"

namespace kiv {

class GeolocationManifest;

class GeolocationStatusData : public TransferStatusData {
 public:
  explicit GeolocationStatusData(std::shared_ptr<GeolocationManifest> geolocation)
      : geolocation_(std::move(geolocation)) {}

  // Geofenced: the error a refused country becomes.
  TransferError ToTransferError() const override { return TransferError::Geofenced; }
  // Writes "ip" and "country" when the country code is known, else "geolocation" = "null".
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<GeolocationManifest>& GetGeolocation() const { return geolocation_; }

 private:
  const std::shared_ptr<GeolocationManifest> geolocation_;
};

}  // namespace kiv
