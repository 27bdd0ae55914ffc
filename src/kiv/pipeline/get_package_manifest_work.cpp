// Acquisition of the package manifest.
#include "kiv/pipeline/get_package_manifest_work.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/http_package_manifest_factory.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/settings/constants.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/package_status_data.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

GetPackageManifestWork::GetPackageManifestWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(workInterface),
      LimitedRetrySimpleWork(workInterface->GetPackageCallback(),
                             static_cast<uint32_t>(std::max(
                                 0, workInterface->GetBehavior().settings.manifestRetries))) {
  if (WorkLogManager* log = workInterface->GetBehavior().logManager) {
    AddCompleteCallback(log);
    AddRetryCallback(log);
  }
}

std::string GetPackageManifestWork::PackageLocator(const std::string& packageId,
                                                   const std::string& versionId) {
  return versionId == Unspecified ? packageId : packageId + "/" + versionId;
}

void GetPackageManifestWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", "GetPackageManifestWork");
  tree.put("important", "true");
  DescribeTransfer(tree);
}

namespace {

// How the client names what was asked for: "package `x`" or "version `2` of package `x`".
std::string Subject(const TransferParams& params) {
  std::string subject = "package `" + params.packageId + "`";
  if (params.versionId != Unspecified) {
    subject = "version `" + params.versionId + "` of " + subject;
  }
  return subject;
}

}  // namespace

WorkStatus GetPackageManifestWork::ExecuteTask() {
  try {
    TransferWorkInterface& transfer = *GetWorkInterface();
    const TransferParams params = transfer.GetParams();
    const std::string locator = PackageLocator(params.packageId, params.versionId);
    PackageManifestFactory* factory = transfer.GetBehavior().packageManifestFactory;
    if (!factory) throw std::logic_error("GetPackageManifestWork::ExecuteTask has no factory");
    auto* http = dynamic_cast<HttpPackageManifestFactory*>(factory);
    std::shared_ptr<ManifestSource> source =
        http ? http->CreateSource(locator, transfer.GetSession()) : factory->CreateSource(locator);
    std::shared_ptr<PackageManifest> package;
    {
      ManifestSourceSlotGuard slot(source_, source);
      // An interrupt that came before the source was stored could not abort it.
      if (IsInterrupted()) return WorkStatus(WorkResult::Interrupted);
      package = factory->Load(*source, locator);
    }
    if (!package->IsActive()) {
      auto data = MakeTransferErrorData(TransferError::ContentError,
                                        "GetPackageManifestWork::ExecuteTask acquired a "
                                        "disabled manifest");
      data->SetReason(Subject(params) + " is inactive on the manifest host");
      return WorkStatus(WorkResult::FatalError, std::move(data));
    }
    return WorkStatus(WorkResult::Success, std::make_shared<PackageStatusData>(package));
  } catch (...) {
    const std::shared_ptr<TransferWorkInterface>& transfer = GetWorkInterface();
    return ManifestExceptionStatus(std::current_exception(), Subject(transfer->GetParams()),
                                   transfer->GetBehavior().settings.manifestHost);
  }
}

void GetPackageManifestWork::Interrupt() { source_.Abort(); }

}  // namespace kiv
