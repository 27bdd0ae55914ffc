// The bases of the transfer events. An event is built under the transfer's lock (it copies what
// it needs from the run's work interface then), fired once after the lock is released, and
// dropped. Firing writes a work-log entry and, for analytics events, posts analytics reports.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "kiv/analytics/simple_event_analytics_request.h"
#include "kiv/analytics/transfer_analytics_request.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_params.h"

namespace kiv {

class NodeListManifest;
class OutputManifest;
class TransferWorkInterface;

class TransferEvent {
 public:
  // Copies the transfer's parameters and behavior.
  explicit TransferEvent(TransferWorkInterface& workInterface);
  TransferEvent(const TransferEvent&) = delete;
  TransferEvent& operator=(const TransferEvent&) = delete;
  virtual ~TransferEvent();

  // Never under the transfer's lock; never throws (reporting never reaches the transfer).
  virtual void Fire() = 0;

  const TransferParams& GetParams() const { return params_; }

 protected:
  TransferParams params_;
  TransferBehavior behavior_;
};

// An event with a name that writes one work-log entry (flags 1, a transfer event).
class TransferLogEvent : public TransferEvent {
 public:
  TransferLogEvent(TransferWorkInterface& workInterface, std::string name);

  void Fire() override;
  // "event" = the name, "params" = the described parameters.
  virtual void WriteLog(boost::property_tree::ptree& entry) const;

  const std::string& GetName() const { return name_; }

 protected:
  void FireLog();

 private:
  std::string name_;
};

// An event reporting the answer of a question about the destination; it posts no analytics.
template <typename T>
class TransferCallEvent : public TransferLogEvent {
 public:
  TransferCallEvent(TransferWorkInterface& workInterface, std::string name, T returned)
      : TransferLogEvent(workInterface, std::move(name)), returned_(returned) {}

  void WriteLog(boost::property_tree::ptree& entry) const override {
    TransferLogEvent::WriteLog(entry);
    entry.put("returned", returned_ ? "true" : "false");
  }

 protected:
  T returned_;
};

// An event that also reports to analytics; it keeps the run's node list for the node reports.
class TransferAnalyticsEvent : public TransferLogEvent {
 public:
  TransferAnalyticsEvent(TransferWorkInterface& workInterface, std::string name);

  // The log entry, then the analytics reports.
  void Fire() override;
  virtual void PostAnalytics() = 0;
  // One report per node of the run's node list, in order, each under an empty key: the node
  // statistics' changes since the previous report. Nothing without a node list.
  void AppendNodeReports(boost::property_tree::ptree& entry) const;

 protected:
  // An analytics entry of the given kind holding the request.
  void Post(int32_t kind, const OutputManifest& request) const;
  // An analytics entry of the given kind holding the tree as it is.
  void PostTree(int32_t kind, boost::property_tree::ptree tree) const;

  std::shared_ptr<NodeListManifest> nodeList_;
};

// Counts one occurrence of the event ("numPauses": "1").
class SimpleTransferEvent : public TransferAnalyticsEvent {
 public:
  SimpleTransferEvent(TransferWorkInterface& workInterface, std::string name,
                      std::string counterKey);

  void PostAnalytics() override;

 protected:
  SimpleEventAnalyticsRequest simpleRequest_;
};

// A counted event that also reports the transfer's state, bytes and active time.
class TransferStateEvent : public SimpleTransferEvent {
 public:
  TransferStateEvent(TransferWorkInterface& workInterface, std::string name, std::string counterKey,
                     uint8_t state, uint64_t bytes, uint64_t durationMs);

  void PostAnalytics() override;

 protected:
  TransferAnalyticsRequest transferRequest_;
};

// The end of a run (Complete, Cancel, Suspend): the state report, then the count with the node
// reports in one entry.
class TransferEndEvent : public TransferStateEvent {
 public:
  using TransferStateEvent::TransferStateEvent;

  void PostAnalytics() override;
};

}  // namespace kiv
