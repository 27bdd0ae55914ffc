// The concrete transfer events and what each reports.
#include "kiv/transfer/transfer_events.h"

#include "kiv/analytics/analytics_manager.h"
#include "kiv/transfer/transfer_status_impl.h"
#include "kiv/work/work_status_data.h"

namespace kiv {

namespace {

// The state byte that the reports carry is the enumerator's underlying value, so renumbering
// TransferState changes what gets reported.
uint8_t StateByte(TransferState state) { return static_cast<uint8_t>(state); }

}  // namespace

// Start reads no status, so it reports Transferring with zero bytes and zero active time and
// leaves the status's deltas for a later event.
TransferStartEvent::TransferStartEvent(TransferWorkInterface& workInterface)
    : TransferStateEvent(workInterface, "Start", "numStarts",
                         StateByte(TransferState::Transferring), 0, 0) {}

// Restore works like Start but reports Initializing, also with zero deltas.
TransferRestoreEvent::TransferRestoreEvent(TransferWorkInterface& workInterface)
    : TransferStateEvent(workInterface, "Restore", "numRestores",
                         StateByte(TransferState::Initializing), 0, 0) {}

// The status's current state is reported. Both deltas are taken while the event is built, not when
// it is posted, which fixes the numbers at construction.
TransferCompleteEvent::TransferCompleteEvent(TransferWorkInterface& workInterface,
                                             TransferStatusImpl& status)
    : TransferEndEvent(workInterface, "Complete", "numCompletes", StateByte(status.GetState()),
                       status.Downloaded().TakeDelta(), status.ActiveTime().TakeDelta()) {}

TransferCancelEvent::TransferCancelEvent(TransferWorkInterface& workInterface,
                                         TransferStatusImpl& status)
    : TransferEndEvent(workInterface, "Cancel", "numCancels", StateByte(status.GetState()),
                       status.Downloaded().TakeDelta(), status.ActiveTime().TakeDelta()) {}

// The state is fixed to Suspended rather than read from status, but the byte and active-time
// deltas still come from status.
TransferSuspendEvent::TransferSuspendEvent(TransferWorkInterface& workInterface,
                                           TransferStatusImpl& status)
    : TransferEndEvent(workInterface, "Suspend", "numSuspends", StateByte(TransferState::Suspended),
                       status.Downloaded().TakeDelta(), status.ActiveTime().TakeDelta()) {}

// Members initialize in declaration order: errorText_, then errorRequest_, then transferRequest_.
// That is why errorRequest_ can read errorText_; reordering the fields would break this. A null
// data gives an empty error text.
TransferErrorEvent::TransferErrorEvent(TransferWorkInterface& workInterface, std::string name,
                                       std::string counterKey, TransferStatusImpl& status,
                                       const std::shared_ptr<WorkStatusData>& data)
    : TransferAnalyticsEvent(workInterface, std::move(name)),
      errorText_(data ? data->ToString() : std::string()),
      errorRequest_(params_.partnerId, params_.packageId, params_.versionId, std::move(counterKey),
                    errorText_),
      transferRequest_(params_.partnerId, params_.packageId, params_.versionId, params_.transferId,
                       StateByte(status.GetState()), status.Downloaded().TakeDelta(),
                       status.ActiveTime().TakeDelta()) {}

void TransferErrorEvent::WriteLog(boost::property_tree::ptree& entry) const {
  // The base's fields go in first, and the error text is added after them.
  TransferAnalyticsEvent::WriteLog(entry);
  // With null data or an empty summary, the entry gets no "error" key.
  if (!errorText_.empty()) entry.put("error", errorText_);
}

void TransferErrorEvent::PostAnalytics() {
  // The state report is skipped when both deltas are zero, for example when an error comes right
  // after another event has taken all the movement.
  if (transferRequest_.GetTransferBytes() != 0 || transferRequest_.GetDurationMs() != 0) {
    Post(AnalyticsManager::kTransferFlags, transferRequest_);
  }
  // The error request is saved into a child node.
  boost::property_tree::ptree entry;
  boost::property_tree::ptree error;
  errorRequest_.Save(error);
  // The child is pushed under an empty key, which makes entry an array whose first element is the
  // error and whose later elements are the node reports.
  entry.push_back({"", std::move(error)});
  AppendNodeReports(entry);
  PostTree(AnalyticsManager::kEventFlags, std::move(entry));
}

// This builds the same state report as the error event, with the deltas taken at construction.
TransferPeriodicEvent::TransferPeriodicEvent(TransferWorkInterface& workInterface,
                                             TransferStatusImpl& status)
    : TransferAnalyticsEvent(workInterface, "PeriodicUpdate"),
      transferRequest_(params_.partnerId, params_.packageId, params_.versionId, params_.transferId,
                       StateByte(status.GetState()), status.Downloaded().TakeDelta(),
                       status.ActiveTime().TakeDelta()) {}

void TransferPeriodicEvent::PostAnalytics() {
  // Unlike the error event, this posts the state report even when both deltas are zero.
  Post(AnalyticsManager::kTransferFlags, transferRequest_);
  boost::property_tree::ptree entry;
  AppendNodeReports(entry);
  PostTree(AnalyticsManager::kEventFlags, std::move(entry));
}

}  // namespace kiv
