// Descriptions of the three manifest acquisition details.
#include <boost/property_tree/ptree.hpp>
#include <string>

#include "kiv/manifest/geolocation_manifest.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/transfer/geolocation_status_data.h"
#include "kiv/transfer/node_list_status_data.h"
#include "kiv/transfer/package_status_data.h"

namespace kiv {

PackageStatusData::PackageStatusData(std::shared_ptr<PackageManifest> package,
                                     std::shared_ptr<const trust::Statement> statement)
    : package_(std::move(package)), statement_(std::move(statement)) {}

// Without a package only the key "package" is written, set to the text "null"; with one, its three
// identifiers are written under their own keys and "package" is left out.
void PackageStatusData::Describe(boost::property_tree::ptree& tree) const {
  if (!package_) {
    tree.put("package", std::string("null"));
    return;
  }
  tree.put("packageId", package_->GetId());
  tree.put("partnerId", package_->GetPartnerId());
  tree.put("versionId", package_->GetVersionId());
}

NodeListStatusData::NodeListStatusData(std::shared_ptr<NodeListManifest> nodeList)
    : nodeList_(std::move(nodeList)) {}

// Without a list only the key "nodes" is written, set to the text "null", so "count" and "nodes"
// never appear together.
void NodeListStatusData::Describe(boost::property_tree::ptree& tree) const {
  if (!nodeList_) {
    tree.put("nodes", std::string("null"));
    return;
  }
  // The count is written as decimal text: a list of 12 nodes gives "count" = "12".
  tree.put("count", std::to_string(nodeList_->GetNodes().size()));
}

GeolocationStatusData::GeolocationStatusData(std::shared_ptr<GeolocationManifest> geolocation)
    : geolocation_(std::move(geolocation)) {}

void GeolocationStatusData::Describe(boost::property_tree::ptree& tree) const {
  // A geolocation with an empty country code is described like a missing one, so "ip" is never
  // written without "country".
  if (!geolocation_ || geolocation_->GetCountryCode().empty()) {
    tree.put("geolocation", std::string("null"));
    return;
  }
  tree.put("ip", geolocation_->GetIp());
  tree.put("country", geolocation_->GetCountryCode());
}

}  // namespace kiv
