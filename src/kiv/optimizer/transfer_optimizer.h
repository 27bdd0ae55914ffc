// The node chooser that every chunk request asks for a node and its time-outs before an attempt
// and tells the outcome afterwards. One instance serves all transfers of the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kiv/optimizer/node_load.h"
#include "kiv/optimizer/node_selection.h"
#include "kiv/settings/engine_settings.h"

namespace kiv::http {
struct RequestResult;
}

namespace kiv {

class NodeManifest;
class NodeStatistics;

class TransferOptimizer {
 public:
  // now: the clock of the node-load record (injected by tests and simulations).
  explicit TransferOptimizer(const EngineSettings& settings,
                             NodeLoad::NowFunction now = &NodeLoad::Clock::now);
  TransferOptimizer(const TransferOptimizer&) = delete;
  TransferOptimizer& operator=(const TransferOptimizer&) = delete;
  virtual ~TransferOptimizer();

  // Chooses params.selectedNode among params.candidates and fills the three flags and the four
  // limits. Throws std::invalid_argument when there are no candidates. Thread-safe.
  virtual void GetNode(NodeSelection& params) = 0;

  // Learns from a finished request whose node GetNode chose: adapts the shared time-outs (unless
  // the node was being explored) and records the result for the node's host. Only for results
  // that say something about the node: Success and the node failure states, never Idle,
  // Running, Cancelled, WriteFailed or OutOfMemory. Thread-safe.
  virtual void ReportResult(const NodeSelection& params, const http::RequestResult& result);

  // The statistics this chooser keeps for the node (the node's own ones here; per host in the
  // implementations). Thread-safe.
  virtual std::shared_ptr<NodeStatistics> GetStatistics(const NodeManifest& node);

  // The candidates a new request may go to now, in their order: hosts with fewer than
  // requestsPerNode requests in flight (no limit when it is 0 or less), and of those an
  // unexplored host only while none of its requests is in flight, so that one slow unknown host
  // cannot collect every request before its first result is in. Empty when every candidate is
  // busy: the caller waits for a request to end. Thread-safe.
  NodeManifestList AvailableCandidates(const NodeManifestList& candidates);

  // What every host is doing now; chunk requests report to it as they run.
  NodeLoad& GetLoad() { return load_; }

  // The current adaptive connect time-out and low-speed period, in seconds.
  int32_t GetAdaptiveConnectTimeout() const;
  int32_t GetAdaptiveLowSpeedTime() const;

 protected:
  // Accounts the result for the selected node; called with mutex_ held.
  virtual void RecordResult(const NodeSelection& params, const http::RequestResult& result) = 0;

  // How many results this chooser has recorded for the host; mutex_ held. A chooser without
  // statistics of its own (this base) counts every host as explored.
  virtual uint32_t ResultCount(const std::string& host);

  // std::invalid_argument when there is no candidate or a null one: GetNode's precondition.
  static void RequireCandidates(const NodeManifestList& candidates);
  // Selects the node with the adaptive limits of a known host; mutex_ held.
  void SelectAdaptive(NodeSelection& params, std::shared_ptr<NodeManifest> node) const;
  // Selects the node with the fixed limits of an unexplored host; mutex_ held.
  void SelectFixed(NodeSelection& params, std::shared_ptr<NodeManifest> node) const;

  // Serialises choices, reports, the random state and the adaptive values.
  mutable std::mutex mutex_;
  const EngineSettings settings_;
  int32_t adaptiveConnectTimeout_;
  int32_t adaptiveLowSpeedTime_;
  NodeLoad load_;
};

}  // namespace kiv
