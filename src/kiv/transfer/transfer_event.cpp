// Firing of transfer events: the work-log entry, then the analytics reports.
#include "kiv/transfer/transfer_event.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/analytics/analytics_manager.h"
#include "kiv/analytics/optimizer_analytics_request.h"
#include "kiv/analytics/track_event_work.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// Parameters and behavior are copied here, so firing after the lock is released reads no state of
// the run.
TransferEvent::TransferEvent(TransferWorkInterface& workInterface)
    : params_(workInterface.GetParams()), behavior_(workInterface.GetBehavior()) {}

TransferEvent::~TransferEvent() = default;

TransferLogEvent::TransferLogEvent(TransferWorkInterface& workInterface, std::string name)
    : TransferEvent(workInterface), name_(std::move(name)) {}

void TransferLogEvent::Fire() { FireLog(); }

void TransferLogEvent::WriteLog(boost::property_tree::ptree& entry) const {
  entry.put("event", name_);
  boost::property_tree::ptree params;
  params_.Describe(params);
  entry.put_child("params", params);
}

void TransferLogEvent::FireLog() {
  // Without a log manager nothing is logged, and analytics events still go on to their reports.
  if (!behavior_.logManager) return;
  try {
    auto entry = behavior_.logManager->CreateEvent(LogManager::kTransferEvent);
    // CreateEvent may answer null, in which case nothing is posted.
    if (!entry) return;
    WriteLog(entry->GetParams());
    behavior_.logManager->PostEvent(std::move(entry));
  } catch (...) {
    // The log never reaches a transfer.
  }
}

TransferAnalyticsEvent::TransferAnalyticsEvent(TransferWorkInterface& workInterface,
                                               std::string name)
    : TransferLogEvent(workInterface, std::move(name)), nodeList_(workInterface.GetNodeList()) {}

void TransferAnalyticsEvent::Fire() {
  FireLog();
  // The log entry is written first, even when there is no analytics manager.
  if (!behavior_.analyticsManager) return;
  try {
    PostAnalytics();
  } catch (...) {
    // Analytics failures never reach a transfer.
  }
}

void TransferAnalyticsEvent::AppendNodeReports(boost::property_tree::ptree& entry) const {
  if (!nodeList_) return;
  for (const auto& node : nodeList_->GetNodes()) {
    if (!node) continue;
    // With an optimizer its statistics for the node are used; otherwise the node's own.
    std::shared_ptr<NodeStatistics> statistics =
        behavior_.optimizer ? behavior_.optimizer->GetStatistics(*node) : node->GetStatistics();
    if (!statistics) continue;
    // TakeDeltas empties what it reports, so two reports built in a row give the second only what
    // changed between them.
    OptimizerAnalyticsRequest request(params_.partnerId, params_.packageId, params_.versionId,
                                      statistics->TakeDeltas(), node->GetHost());
    boost::property_tree::ptree child;
    request.Save(child);
    // Children pushed under an empty key form a list, one report per node in node order.
    entry.push_back({"", std::move(child)});
  }
}

void TransferAnalyticsEvent::Post(int32_t kind, const OutputManifest& request) const {
  boost::property_tree::ptree tree;
  request.Save(tree);
  // Post and PostTree call the analytics manager without a null check; they are reached through
  // Fire, which returns before PostAnalytics when that manager is null.
  PostTree(kind, std::move(tree));
}

void TransferAnalyticsEvent::PostTree(int32_t kind, boost::property_tree::ptree tree) const {
  auto entry = behavior_.analyticsManager->CreateEvent(kind);
  if (!entry) return;
  // The whole tree replaces the entry's parameters.
  entry->GetParams() = std::move(tree);
  behavior_.analyticsManager->PostEvent(std::move(entry));
}

SimpleTransferEvent::SimpleTransferEvent(TransferWorkInterface& workInterface, std::string name,
                                         std::string counterKey)
    : TransferAnalyticsEvent(workInterface, std::move(name)),
      simpleRequest_(params_.partnerId, params_.packageId, params_.versionId,
                     std::move(counterKey)) {}

// A simple event posts only its count, as one event-flags entry.
void SimpleTransferEvent::PostAnalytics() { Post(AnalyticsManager::kEventFlags, simpleRequest_); }

TransferStateEvent::TransferStateEvent(TransferWorkInterface& workInterface, std::string name,
                                       std::string counterKey, uint8_t state, uint64_t bytes,
                                       uint64_t durationMs)
    : SimpleTransferEvent(workInterface, std::move(name), std::move(counterKey)),
      transferRequest_(params_.partnerId, params_.packageId, params_.versionId, params_.transferId,
                       state, bytes, durationMs) {}

void TransferStateEvent::PostAnalytics() {
  // Two entries: the count, then the state report.
  Post(AnalyticsManager::kEventFlags, simpleRequest_);
  Post(AnalyticsManager::kTransferFlags, transferRequest_);
}

void TransferEndEvent::PostAnalytics() {
  // The state report goes first as its own entry; the count does not get one here.
  Post(AnalyticsManager::kTransferFlags, transferRequest_);
  boost::property_tree::ptree entry;
  boost::property_tree::ptree simple;
  simpleRequest_.Save(simple);
  entry.push_back({"", std::move(simple)});
  // The count and the node reports share one event-flags entry, the count first in the list.
  AppendNodeReports(entry);
  PostTree(AnalyticsManager::kEventFlags, std::move(entry));
}

}  // namespace kiv
