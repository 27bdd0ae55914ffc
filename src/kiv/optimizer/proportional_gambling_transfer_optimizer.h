// The node chooser that bets on nodes: unexplored hosts are tried first; among known hosts each
// one's chance comes from a simulation of which is fastest, adjusted by the nodes' weights and
// raised to a minimum share, and the node is drawn at random in proportion to it.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/optimizer/exponential_normal_node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"

namespace kiv {

class ProportionalGamblingTransferOptimizer : public TransferOptimizer {
 public:
  // Seeded from the system's random device.
  explicit ProportionalGamblingTransferOptimizer(const EngineSettings& settings);
  // A fixed seed makes every choice repeatable (tests, benchmarks).
  // now: the node-load record's clock.
  ProportionalGamblingTransferOptimizer(const EngineSettings& settings, uint32_t seed,
                                        NodeLoad::NowFunction now = &NodeLoad::Clock::now);
  ~ProportionalGamblingTransferOptimizer() override;

  void GetNode(NodeSelection& params) override;
  // The per-host statistics of the node, created on first use.
  std::shared_ptr<NodeStatistics> GetStatistics(const NodeManifest& node) override;

  // How many trials the simulation runs for n candidates: min(total / n, perCandidate * n),
  // where a non-positive setting gives none.
  static uint32_t TrialCount(int32_t totalTickets, int32_t minTickets, size_t n);

  // Each candidate's chance to be the fastest, from trials draws of every candidate's normal
  // speed model (mean, variance); every candidate starts with one win, so none is 0. Takes two
  // values of the engine (none without trials) to seed the stream the samples come from.
  static std::vector<double> SimulateWinProbabilities(
      const std::vector<std::pair<double, double>>& distributions, uint32_t trials,
      std::mt19937& engine);
  // The chances p shifted towards the nodes with the larger weights; with equal weights p
  // itself.
  static std::vector<double> AdjustForWeights(const std::vector<double>& p,
                                              const std::vector<uint32_t>& weights);
  // Raises every share below minShare and scales all shares back so they sum as before.
  static void ApplyMinimumShare(std::vector<double>& q, double minShare);

 protected:
  void RecordResult(const NodeSelection& params, const http::RequestResult& result) override;
  uint32_t ResultCount(const std::string& host) override;

 private:
  // Finds or creates the statistics of a host; mutex_ held.
  std::shared_ptr<ExponentialNormalNodeStatistics> StatisticsOf(const std::string& host);

  std::mt19937 engine_;
  const ExponentialNormalNodeStatistics prototype_;
  std::unordered_map<std::string, std::shared_ptr<ExponentialNormalNodeStatistics>> hosts_;
};

}  // namespace kiv
