// Helpers of the node chooser tests: nodes, selections, request results and a settable clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "kiv/http/request.h"
#include "kiv/manifest/standard_node_manifest.h"
#include "kiv/optimizer/node_load.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"

namespace kiv::test {

constexpr uint64_t kMiB = 1024 * 1024;

inline std::shared_ptr<NodeManifest> Node(const std::string& host, uint32_t weight = 1) {
  return std::make_shared<StandardNodeManifest>(host + "-id", host, "/packages/", weight,
                                                std::make_shared<NodeStatistics>());
}

inline NodeSelection Selection(NodeManifestList candidates, uint64_t lower = 0,
                               uint64_t upper = kMiB - 1) {
  NodeSelection selection;
  selection.candidates = std::move(candidates);
  selection.lowerBound = lower;
  selection.upperBound = upper;
  return selection;
}

// A successful request that ran at the given speed (bytes per second) for one second.
inline http::RequestResult AtSpeed(double bytesPerSecond) {
  http::RequestResult result(http::State::Success, static_cast<uint64_t>(bytesPerSecond));
  result.requestTimeMs = 1000;
  return result;
}

inline http::RequestResult Failed(http::State state) {
  http::RequestResult result(state, 0);
  result.requestTimeMs = 1000;
  return result;
}

// Reports results for a node as exploration requests do, which leaves the adaptive limits alone.
inline void Teach(TransferOptimizer& optimizer, const std::shared_ptr<NodeManifest>& node,
                  const http::RequestResult& result, int times = 1) {
  NodeSelection selection = Selection({node});
  selection.selectedNode = node;
  selection.exploration = true;
  for (int i = 0; i < times; ++i) optimizer.ReportResult(selection, result);
}

// A clock that moves only when told; time 0 is an arbitrary fixed point.
struct FakeClock {
  NodeLoad::Clock::time_point now{std::chrono::hours(1)};
  NodeLoad::NowFunction Function() {
    return [this] { return now; };
  }
  void At(int64_t ms) {
    now = NodeLoad::Clock::time_point(std::chrono::hours(1)) + std::chrono::milliseconds(ms);
  }
};

}  // namespace kiv::test
