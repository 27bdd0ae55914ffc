// Status detail of the work that acquired the package manifest: the manifest itself, which the
// transfer stores when the work succeeds.
#pragma once

#include <memory>

#include "kiv/work/work_status_data.h"

namespace kiv {

class PackageManifest;

class PackageStatusData : public virtual WorkStatusData {
 public:
  explicit PackageStatusData(std::shared_ptr<PackageManifest> package);

  // "packageId", "partnerId", "versionId" of the manifest; without one "package" = "null".
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<PackageManifest>& GetPackage() const { return package_; }

 private:
  std::shared_ptr<PackageManifest> package_;
};

}  // namespace kiv
