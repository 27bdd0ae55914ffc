// The node chooser that sends each request where it should finish first: behind the bytes its
// host already has in flight, at the rate the host delivers now.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/optimizer/exponential_normal_node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"

namespace kiv {

class ExpectedFinishTransferOptimizer : public TransferOptimizer {
 public:
  // A host neither chosen nor heard from for this long is chosen once more, so that a host that
  // was slow once is measured again, and one never tried gets its try ...
  static constexpr std::chrono::seconds kRetryAfter{30};
  // ... but no more often than one such retry per this period in all, so that after a long
  // pause the retries of many hosts are spread out instead of taking a whole transfer's start.
  static constexpr std::chrono::seconds kRetrySpacing{1};

  // Seeded from the system's random device.
  explicit ExpectedFinishTransferOptimizer(const EngineSettings& settings);
  // A fixed seed makes every choice repeatable (tests, benchmarks); now: the node-load
  // record's clock, which also times the retries.
  ExpectedFinishTransferOptimizer(const EngineSettings& settings, uint32_t seed,
                                  NodeLoad::NowFunction now = &NodeLoad::Clock::now);
  ~ExpectedFinishTransferOptimizer() override;

  // Once the first hosts are known, an unknown host earns its turn only while fewer than this
  // many requests are in flight on hosts with fewer than two results ...
  static constexpr uint32_t kExploringAtOnce = 1;
  // ... and this many choices have passed since the last such turn: a client of many nodes
  // tries a new one now and then, not all of them.
  static constexpr uint32_t kChoicesPerExploration = 32;

  // An unknown host (no byte measured and fewer than two results) with the fixed limits, the
  // least busy, at random among equals: while fewer than FirstHosts() hosts are known, when no
  // known candidate has a rate, or when it would finish first at the prior rate (PriorRate)
  // within the bounds above. Else a due retry; else the known candidate with the smallest
  // expected finish, at random among equals: with the adaptive limits, or the fixed ones while
  // its results are fewer than two.
  void GetNode(NodeSelection& params) override;
  // The per-host statistics of the node, created on first use.
  std::shared_ptr<NodeStatistics> GetStatistics(const NodeManifest& node) override;

  // Seconds until a new chunk of chunkBytes would be done on a host with bytesInFlight ahead of
  // it, at rate bytes per second; infinite without a positive rate.
  static double ExpectedFinish(uint64_t bytesInFlight, uint64_t chunkBytes, double rate);

  // How many hosts are tried before an unknown one has to earn its turn: as many as hold every
  // request in flight at the limit per node, and never fewer than 3, so that a swarm of a few
  // nodes is tried whole at once.
  static uint32_t FirstHosts(const EngineSettings& settings);
  // The rate an unknown host is taken to deliver: the median of the rates of the hosts with one
  // (the lower middle value of an even count; 0 without any). Optimistic, as the unknown host
  // has nothing ahead of a new chunk, yet no better than a typical known host: a known host
  // that is faster, or not busy, keeps the chunk.
  static double PriorRate(std::vector<double> rates);

 protected:
  void RecordResult(const NodeSelection& params, const http::RequestResult& result) override;
  uint32_t ResultCount(const std::string& host) override;

 private:
  struct Host {
    std::shared_ptr<ExponentialNormalNodeStatistics> statistics;
    // When the host was last chosen or reported on, or first seen.
    NodeLoad::Clock::time_point lastHeard;
  };

  // Finds or creates the record of a host; mutex_ held.
  Host& HostOf(const std::string& host);
  // The rate a host is judged by: measured from its bytes now where there is one, else the mean
  // speed of its finished requests; 0 when neither is known. mutex_ held.
  static double RateOf(const Host& host, const NodeLoad::HostLoad& load);

  std::mt19937 engine_;
  const ExponentialNormalNodeStatistics prototype_;
  std::unordered_map<std::string, Host> hosts_;
  NodeLoad::Clock::time_point lastRetry_{};
  bool retried_ = false;
  // Choices among several candidates since an unknown host last earned its turn.
  uint32_t choicesSinceExploring_ = kChoicesPerExploration;
};

}  // namespace kiv
