// Builds the file level of a transfer once the package is known and hands it to the root's
// deferred work, which runs it after the transfer has started.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class DeferredWork;
class PackageManifest;

class ConstructTransferFromPackageWork : public TransferWork, public SimpleWork {
 public:
  ConstructTransferFromPackageWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                   std::shared_ptr<DeferredWork> deferred);

  // "name", then the transfer's parameters.
  void Describe(boost::property_tree::ptree& tree) const override;
  // Success once the file works are assigned. A package path that could leave the destination is
  // a ContentError before any file work exists; an assigned deferred work or an exception while
  // building is an InternalError.
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

  // The first file path of the package that is not a safe relative path (absolute, empty, with
  // "." or ".." segments, a NUL byte), or none when every path stays inside the destination.
  static std::optional<std::string> FindUnsafePath(const PackageManifest& package);

 private:
  const std::shared_ptr<DeferredWork> deferred_;
};

}  // namespace kiv
