// Description of an acquired package.
#include "kiv/pipeline/package_status_data.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/manifest/package_manifest.h"

namespace kiv {

void PackageStatusData::Describe(boost::property_tree::ptree& tree) const {
  // The early return leaves out the three identifier keys, so a described tree holds either the
  // null marker or the identifiers, never both.
  if (!package_) {
    tree.put("package", "null");
    return;
  }
  tree.put("packageId", package_->GetId());
  tree.put("partnerId", package_->GetPartnerId());
  tree.put("versionId", package_->GetVersionId());
}

}  // namespace kiv
