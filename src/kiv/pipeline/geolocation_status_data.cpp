// Description of an acquired geolocation.
#include "kiv/pipeline/geolocation_status_data.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/manifest/geolocation_manifest.h"

namespace kiv {

void GeolocationStatusData::Describe(boost::property_tree::ptree& tree) const {
  // A missing manifest and an empty country code are described alike; the ip is then left out even
  // when the manifest holds one.
  if (!geolocation_ || geolocation_->GetCountryCode().empty()) {
    tree.put("geolocation", "null");
    return;
  }
  tree.put("ip", geolocation_->GetIp());
  tree.put("country", geolocation_->GetCountryCode());
}

}  // namespace kiv
