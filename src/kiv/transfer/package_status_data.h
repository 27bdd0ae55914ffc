// Status detail of the work that acquired the package manifest: the manifest itself and, with
// trusted keys, the signed statement that binds it (with the SHA-256 of every chunk), which the
// transfer stores when the work succeeds.
#pragma once

#include <memory>

#include "kiv/work/work_status_data.h"

namespace kiv {

class PackageManifest;

namespace trust {
struct Statement;
}

class PackageStatusData : public virtual WorkStatusData {
 public:
  explicit PackageStatusData(std::shared_ptr<PackageManifest> package,
                             std::shared_ptr<const trust::Statement> statement = nullptr);

  // "packageId", "partnerId", "versionId" of the manifest; without one "package" = "null".
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<PackageManifest>& GetPackage() const { return package_; }
  // Null without trusted keys.
  const std::shared_ptr<const trust::Statement>& GetStatement() const { return statement_; }

 private:
  std::shared_ptr<PackageManifest> package_;
  std::shared_ptr<const trust::Statement> statement_;
};

}  // namespace kiv
