// The concrete transfer events: one class per change of state, the error events and the periodic
// update. The deltas of bytes and active time are taken from the run's status when an event is
// built.
#pragma once

#include <memory>
#include <string>

#include "kiv/analytics/error_analytics_request.h"
#include "kiv/transfer/transfer_event.h"

namespace kiv {

class TransferStatusImpl;
class WorkStatusData;

class TransferInitializeEvent : public SimpleTransferEvent {
 public:
  explicit TransferInitializeEvent(TransferWorkInterface& workInterface)
      : SimpleTransferEvent(workInterface, "Initialize", "numInitializes") {}
};

class TransferInitializeCompleteEvent : public SimpleTransferEvent {
 public:
  explicit TransferInitializeCompleteEvent(TransferWorkInterface& workInterface)
      : SimpleTransferEvent(workInterface, "InitializeComplete", "numInitializeCompletes") {}
};

class TransferPauseEvent : public SimpleTransferEvent {
 public:
  explicit TransferPauseEvent(TransferWorkInterface& workInterface)
      : SimpleTransferEvent(workInterface, "Pause", "numPauses") {}
};

class TransferResumeEvent : public SimpleTransferEvent {
 public:
  explicit TransferResumeEvent(TransferWorkInterface& workInterface)
      : SimpleTransferEvent(workInterface, "Resume", "numResumes") {}
};

class TransferRetryEvent : public SimpleTransferEvent {
 public:
  explicit TransferRetryEvent(TransferWorkInterface& workInterface)
      : SimpleTransferEvent(workInterface, "Retry", "numRetries") {}
};

class TransferStartEvent : public TransferStateEvent {
 public:
  explicit TransferStartEvent(TransferWorkInterface& workInterface);
};

class TransferRestoreEvent : public TransferStateEvent {
 public:
  explicit TransferRestoreEvent(TransferWorkInterface& workInterface);
};

class TransferCompleteEvent : public TransferEndEvent {
 public:
  TransferCompleteEvent(TransferWorkInterface& workInterface, TransferStatusImpl& status);
};

class TransferCancelEvent : public TransferEndEvent {
 public:
  TransferCancelEvent(TransferWorkInterface& workInterface, TransferStatusImpl& status);
};

// Reports state 6 whatever the old run's state was.
class TransferSuspendEvent : public TransferEndEvent {
 public:
  TransferSuspendEvent(TransferWorkInterface& workInterface, TransferStatusImpl& status);
};

// An error: the state report only when bytes or active time moved since the previous report,
// then the counted error (with the detail's summary text) and the node reports in one entry.
class TransferErrorEvent : public TransferAnalyticsEvent {
 public:
  TransferErrorEvent(TransferWorkInterface& workInterface, std::string name, std::string counterKey,
                     TransferStatusImpl& status, const std::shared_ptr<WorkStatusData>& data);

  // Adds "error" = the detail's summary text when it has one.
  void WriteLog(boost::property_tree::ptree& entry) const override;
  void PostAnalytics() override;

 protected:
  std::string errorText_;
  ErrorAnalyticsRequest errorRequest_;
  TransferAnalyticsRequest transferRequest_;
};

class TransferRetryableErrorEvent : public TransferErrorEvent {
 public:
  TransferRetryableErrorEvent(TransferWorkInterface& workInterface, TransferStatusImpl& status,
                              const std::shared_ptr<WorkStatusData>& data)
      : TransferErrorEvent(workInterface, "RetryableError", "numRetryableErrors", status, data) {}
};

class TransferFatalErrorEvent : public TransferErrorEvent {
 public:
  TransferFatalErrorEvent(TransferWorkInterface& workInterface, TransferStatusImpl& status,
                          const std::shared_ptr<WorkStatusData>& data)
      : TransferErrorEvent(workInterface, "FatalError", "numFatalErrors", status, data) {}
};

// Sent when a status read finds that the period of active time has passed: the state report,
// then the node reports alone (an empty array without a node list).
class TransferPeriodicEvent : public TransferAnalyticsEvent {
 public:
  TransferPeriodicEvent(TransferWorkInterface& workInterface, TransferStatusImpl& status);

  void PostAnalytics() override;

 private:
  TransferAnalyticsRequest transferRequest_;
};

}  // namespace kiv
