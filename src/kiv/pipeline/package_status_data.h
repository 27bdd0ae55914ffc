// Carries the package manifest from the work that acquired it to the transfer.
#pragma once

#include <memory>

#include "kiv/work/work_status_data.h"

namespace kiv {

class PackageManifest;

class PackageStatusData : public virtual WorkStatusData {
 public:
  explicit PackageStatusData(std::shared_ptr<PackageManifest> package)
      : package_(std::move(package)) {}

  // Writes "packageId", "partnerId" and "versionId", or "package" = "null" without a package.
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<PackageManifest>& GetPackage() const { return package_; }

 private:
  const std::shared_ptr<PackageManifest> package_;
};

}  // namespace kiv
