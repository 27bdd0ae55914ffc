// The node chooser that sends each request where it should finish first: behind the bytes its
// host already has in flight, at the rate the host delivers now.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>

#include "kiv/optimizer/exponential_normal_node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"

namespace kiv {

class ExpectedFinishTransferOptimizer : public TransferOptimizer {
 public:
  // A known host neither chosen nor heard from for this long is chosen once more, so that a
  // host that was slow once is measured again ...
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

  // Unexplored hosts first (the least busy, at random among equals) with the fixed limits;
  // then a due retry; else the candidate with the smallest expected finish, at random among
  // equals, with the adaptive limits.
  void GetNode(NodeSelection& params) override;
  // The per-host statistics of the node, created on first use.
  std::shared_ptr<NodeStatistics> GetStatistics(const NodeManifest& node) override;

  // Seconds until a new chunk of chunkBytes would be done on a host with bytesInFlight ahead of
  // it, at rate bytes per second; infinite without a positive rate.
  static double ExpectedFinish(uint64_t bytesInFlight, uint64_t chunkBytes, double rate);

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

  std::mt19937 engine_;
  const ExponentialNormalNodeStatistics prototype_;
  std::unordered_map<std::string, Host> hosts_;
  NodeLoad::Clock::time_point lastRetry_{};
  bool retried_ = false;
};

}  // namespace kiv
