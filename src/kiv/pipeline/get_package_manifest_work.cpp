// Acquisition of the package manifest.
#include "kiv/pipeline/get_package_manifest_work.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/http_package_manifest_factory.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/pipeline/manifest_statement.h"
#include "kiv/settings/constants.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/package_status_data.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// The retry count is manifestRetries clamped at zero before the unsigned cast, so a setting of -3
// gives std::max(0, -3) = 0 retries rather than a wrapped-around count.
GetPackageManifestWork::GetPackageManifestWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(workInterface),
      LimitedRetrySimpleWork(workInterface->GetPackageCallback(),
                             static_cast<uint32_t>(std::max(
                                 0, workInterface->GetBehavior().settings.manifestRetries))) {
  // The log manager is optional: with one configured, it hears of both the final completion and
  // every retry; without one, no callbacks are added.
  if (WorkLogManager* log = workInterface->GetBehavior().logManager) {
    AddCompleteCallback(log);
    AddRetryCallback(log);
  }
}

// For example, ("pkg", "7") gives "pkg/7", while a versionId equal to Unspecified gives just
// "pkg". The same locator names the manifest source and, in CheckStatement, the statement's URL.
std::string GetPackageManifestWork::PackageLocator(const std::string& packageId,
                                                   const std::string& versionId) {
  return versionId == Unspecified ? packageId : packageId + "/" + versionId;
}

void GetPackageManifestWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("GetPackageManifestWork"));
  tree.put("important", std::string("true"));
  DescribeTransfer(tree);
}

namespace {

// How the client names what was asked for: "package `x`" or "version `2` of package `x`".
std::string Subject(const TransferParams& params) {
  return PackageSubject(params.packageId, params.versionId);
}

}  // namespace

// Steps in order: start the fetch budget, build the locator, make a source, load it while it sits
// in source_, check the statement when keys are set, and refuse an inactive package. Anything
// thrown on the way becomes a status in the catch below.
WorkStatus GetPackageManifestWork::ExecuteTask() {
  try {
    TransferWorkInterface& transfer = *GetWorkInterface();
    // One budget for every try of this queueing, the statement's fetch included.
    source_.StartBudget(transfer.GetBehavior().settings.manifestFetchBudgetSeconds);
    const TransferParams params = transfer.GetParams();
    const std::string locator = PackageLocator(params.packageId, params.versionId);
    PackageManifestFactory* factory = transfer.GetBehavior().packageManifestFactory;
    // A behavior without a factory throws here, and the catch below turns that into a manifest
    // failure status like any other exception.
    if (!factory) throw std::logic_error("GetPackageManifestWork::ExecuteTask has no factory");
    // Only the HTTP factory is handed the transfer's session when the source is made; any other
    // factory gets the locator alone.
    auto* http = dynamic_cast<HttpPackageManifestFactory*>(factory);
    std::shared_ptr<ManifestSource> source =
        http ? http->CreateSource(locator, transfer.GetSession()) : factory->CreateSource(locator);
    const EngineSettings& settings = transfer.GetBehavior().settings;
    // Signed manifests are required exactly when at least one trusted key is configured; with no
    // keys, no recording is made and no statement is checked.
    const bool signedOnly = !settings.trustedKeys.empty();
    // With trusted keys the manifest's exact bytes are kept for the statement's digest.
    std::shared_ptr<RecordingManifestSource> recording;
    if (signedOnly) recording = std::make_shared<RecordingManifestSource>(source);
    std::shared_ptr<PackageManifest> package;
    std::shared_ptr<const trust::Statement> statement;
    {
      // While the guard lives, source_ holds this source, so an Interrupt arriving during the load
      // can abort it through source_.
      ManifestSourceSlotGuard slot(source_, source);
      // An interrupt that came before the source was stored could not abort it.
      if (IsInterrupted()) return WorkStatus(WorkResult::Interrupted);
      package = factory->Load(recording ? *recording : *source, locator);
    }
    // The check runs after the guarded block, on the bytes the recording captured during the load;
    // it makes its own fetches through source_ and stops on interruption.
    if (signedOnly) {
      if (WorkStatus refused = CheckStatement(*package, recording->Bytes(), statement);
          refused.result != WorkResult::Success) {
        return refused;
      }
    }
    // An inactive package fails as a ContentError whose reason reads, for example, "package `x` is
    // inactive on the manifest host".
    if (!package->IsActive()) {
      auto data = MakeTransferErrorData(TransferError::ContentError,
                                        "GetPackageManifestWork::ExecuteTask acquired a "
                                        "disabled manifest");
      data->SetReason(Subject(params) + " is inactive on the manifest host");
      return WorkStatus(WorkResult::FatalError, std::move(data));
    }
    // The statement stays null when no trusted keys are set; otherwise it is the one
    // CheckStatement accepted.
    return WorkStatus(WorkResult::Success,
                      std::make_shared<PackageStatusData>(package, std::move(statement)));
  } catch (...) {
    // Whatever was thrown is judged as a manifest failure, the exception kept in it.
    const std::shared_ptr<TransferWorkInterface>& transfer = GetWorkInterface();
    // The exception itself, the subject and the manifest host are handed to
    // ManifestExceptionStatus, which decides the resulting status.
    return ManifestExceptionStatus(std::current_exception(), Subject(transfer->GetParams()),
                                   transfer->GetBehavior().settings.manifestHost);
  }
}

// On refusal, accepted is left as it was and the caller returns the refusal's status. Exceptions
// other than the two caught here go on to ExecuteTask's catch.
WorkStatus GetPackageManifestWork::CheckStatement(const PackageManifest& package,
                                                  const std::string& bytes,
                                                  std::shared_ptr<const trust::Statement>& accepted) {
  TransferWorkInterface& transfer = *GetWorkInterface();
  const TransferParams params = transfer.GetParams();
  const EngineSettings& settings = transfer.GetBehavior().settings;
  const std::string subject = Subject(params);
  auto* http = dynamic_cast<HttpPackageManifestFactory*>(transfer.GetBehavior().packageManifestFactory);
  try {
    // Only the HTTP factory can reach a statement, so with trusted keys any other factory is
    // refused outright.
    if (!http) throw StatementRefusedException(subject + " has no signed statement to check");
    const std::string locator = PackageLocator(params.packageId, params.versionId);
    // An interrupt between the fetches ends the check with the abort's exception, which the task
    // turns into Interrupted.
    accepted = std::make_shared<trust::Statement>(CheckPackageStatement(
        http->GetEndpoint(), http->GetUrl(locator), transfer.GetSession(), source_, settings,
        params.partnerId, params.packageId, params.versionId, package, bytes,
        [this] { return IsInterrupted(); }));
    // Success carries no data; the statement reaches the caller through accepted.
    return WorkStatus(WorkResult::Success);
  } catch (const StatementRefusedException& e) {
    // A refusal becomes its status with the exception's message as the reason.
    return StatementRefusedStatus(e.what());
  } catch (const trust::SequenceStateException& e) {
    // A trust sequence state failure gets its own status rather than a refusal.
    return TrustStateFailureStatus(e);
  }
}

// Aborts whatever source_ holds at the moment. An interrupt that arrives before a source is stored
// is caught instead by the IsInterrupted check inside ExecuteTask's guarded block.
void GetPackageManifestWork::Interrupt() { source_.Abort(); }

// The base reset comes first, then the budget is ended, so the next ExecuteTask's StartBudget
// begins a fresh one.
void GetPackageManifestWork::Reset() {
  LimitedRetrySimpleWork::Reset();
  source_.EndBudget();
}

}  // namespace kiv
