// Acquisition of the node list.
#include "kiv/pipeline/get_node_list_work.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <ctime>
#include <stdexcept>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/http_node_list_manifest_factory.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/pipeline/manifest_statement.h"
#include "kiv/trust/statement_check.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/node_list_status_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// The retry count comes from manifestRetries, raised to 0 when it is negative, just as the
// geolocation work does with its own setting.
GetNodeListWork::GetNodeListWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(workInterface),
      LimitedRetrySimpleWork(workInterface->GetNodeListCallback(),
                             static_cast<uint32_t>(std::max(
                                 0, workInterface->GetBehavior().settings.manifestRetries))) {
  if (WorkLogManager* log = workInterface->GetBehavior().logManager) {
    AddCompleteCallback(log);
    AddRetryCallback(log);
  }
}

void GetNodeListWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("GetNodeListWork"));
  tree.put("important", std::string("true"));
  DescribeTransfer(tree);
}

WorkStatus GetNodeListWork::ExecuteTask() {
  try {
    TransferWorkInterface& transfer = *GetWorkInterface();
    // One budget for every try of this queueing, the statement's fetch included.
    source_.StartBudget(transfer.GetBehavior().settings.manifestFetchBudgetSeconds);
    // The partner id is the locator of the list, the partner the statement must name, and the key
    // under which its sequence is kept.
    const std::string locator = transfer.GetParams().partnerId;
    NodeListManifestFactory* factory = transfer.GetBehavior().nodeListManifestFactory;
    if (!factory) throw std::logic_error("GetNodeListWork::ExecuteTask has no factory");
    auto* http = dynamic_cast<HttpNodeListManifestFactory*>(factory);
    std::shared_ptr<ManifestSource> source =
        http ? http->CreateSource(locator, transfer.GetSession()) : factory->CreateSource(locator);
    const EngineSettings& settings = transfer.GetBehavior().settings;
    // With trusted keys the list's exact bytes are kept for the statement's digest.
    std::shared_ptr<RecordingManifestSource> recording;
    // Without trusted keys no bytes are recorded and the list is accepted as loaded, without any
    // statement.
    if (!settings.trustedKeys.empty()) recording = std::make_shared<RecordingManifestSource>(source);
    std::shared_ptr<NodeListManifest> nodeList;
    {
      ManifestSourceSlotGuard slot(source_, source);
      // An interrupt that came before the source was stored could not abort it.
      if (IsInterrupted()) return WorkStatus(WorkResult::Interrupted);
      // Loading through the recording source keeps the exact bytes the factory parsed, and the
      // statement's digest is compared with those bytes.
      nodeList = factory->Load(recording ? *recording : *source, locator);
    }
    if (recording) {
      const std::string subject = "the node list of partner `" + locator + "`";
      try {
        // The statement can only be fetched from an HTTP endpoint, so a list from any other
        // factory is refused once trusted keys are set.
        if (!http) throw StatementRefusedException(subject + " has no signed statement to check");
        // The key statement and the signed statement are fetched through the same slot, so
        // Interrupt aborts these fetches as well, under the budget already started.
        const SigningKeys keys = PartnerSigningKeys(http->GetEndpoint(), transfer.GetSession(),
                                                    source_, settings, locator);
        // Interrupts are checked between the fetches, so an abort during one of them ends the work
        // as Interrupted instead of passing on to the next step.
        if (IsInterrupted()) return WorkStatus(WorkResult::Interrupted);
        const trust::Statement statement =
            FetchVerifiedStatement(http->GetEndpoint(), http->GetUrl(locator),
                                   transfer.GetSession(), source_, keys, subject);
        if (IsInterrupted()) return WorkStatus(WorkResult::Interrupted);
        // A node list is held to the same freshness as a current version: it expires, and it
        // never goes back to an older one.
        trust::StatementExpectation expected;
        expected.role = trust::StatementRole::NodeList;
        expected.partnerId = locator;
        expected.manifestSha256 = trust::Sha256::Of(recording->Bytes());
        expected.checkExpiry = true;
        // The current wall-clock time in seconds is the reference for the expiry check.
        expected.now = static_cast<int64_t>(std::time(nullptr));
        // Any problem text, such as a digest that differs from the recorded bytes, refuses the
        // list.
        if (std::string problem = trust::StatementProblem(statement, expected); !problem.empty()) {
          throw StatementRefusedException("the signed statement of " + subject +
                                          " does not match it: " + problem);
        }
        // The sequence is recorded only after every check has passed, so a refused statement never
        // changes the kept state.
        AcceptStatementSequence(settings, locator, std::string(), statement, subject, std::string());
      } catch (const StatementRefusedException& e) {
        // A refusal and a failure of the kept sequence state each get their own status; anything
        // else thrown here falls to the outer catch.
        return StatementRefusedStatus(e.what());
      } catch (const trust::SequenceStateException& e) {
        return TrustStateFailureStatus(e);
      }
    }
    return WorkStatus(WorkResult::Success, std::make_shared<NodeListStatusData>(nodeList));
  } catch (...) {
    // Whatever was thrown is judged as a manifest failure, the exception kept in it.
    const std::shared_ptr<TransferWorkInterface>& transfer = GetWorkInterface();
    // The subject text and the manifest host are passed along for the message of the failure.
    return ManifestExceptionStatus(
        std::current_exception(),
        "the node list of partner `" + transfer->GetParams().partnerId + "`",
        transfer->GetBehavior().settings.manifestHost);
  }
}

// Aborts the source held in the slot, which may be the list's fetch or one of the statement
// fetches.
void GetNodeListWork::Interrupt() { source_.Abort(); }

// Resets the retry state and ends the fetch budget, so the next queueing starts a budget of its
// own.
void GetNodeListWork::Reset() {
  LimitedRetrySimpleWork::Reset();
  source_.EndBudget();
}

}  // namespace kiv
