// Acquires the transfer's package manifest from the manifest host; the transfer's package
// observer takes it out of the status.
#pragma once

#include <memory>
#include <string>

#include "kiv/pipeline/manifest_work_support.h"
#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/limited_retry_simple_work.h"

namespace kiv {

class PackageManifest;

namespace trust {
struct Statement;
}

class GetPackageManifestWork : public TransferWork, public LimitedRetrySimpleWork {
 public:
  // Retries a failed fetch manifestRetries times per queueing.
  explicit GetPackageManifestWork(std::shared_ptr<TransferWorkInterface> workInterface);

  // "packageId", then "/" and the version unless the version is unspecified.
  static std::string PackageLocator(const std::string& packageId, const std::string& versionId);

  // "name", "important", then the transfer's parameters.
  void Describe(boost::property_tree::ptree& tree) const override;
  // Success with a PackageStatusData; a package that is not active is a ContentError. With
  // trusted keys, so is a manifest without a statement that verifies and binds it, and the
  // status carries the statement, whose chunk digests every chunk is then checked against.
  WorkStatus ExecuteTask() override;
  // Aborts the fetch in progress.
  void Interrupt() override;
  // Queued again: the fetch budget starts afresh at the next run.
  void Reset() override;

 private:
  // Success when the statement beside the manifest verifies and binds its bytes (and, for the
  // current version, is unexpired and does not go back), with the statement in accepted;
  // otherwise the refusal's status.
  WorkStatus CheckStatement(const PackageManifest& package, const std::string& bytes,
                            std::shared_ptr<const trust::Statement>& accepted);

  ManifestSourceSlot source_;
};

}  // namespace kiv
