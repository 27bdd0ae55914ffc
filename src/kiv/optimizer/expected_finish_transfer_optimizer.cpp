// Node choice by the earliest expected finish, with unexplored hosts first and spaced retries.
#include "kiv/optimizer/expected_finish_transfer_optimizer.h"

#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kiv/http/request.h"
#include "kiv/manifest/node_manifest.h"
#include "kiv/optimizer/random_samplers.h"

namespace kiv {
namespace {

// A host with fewer results than this is tried before any known one.
constexpr uint32_t kExploredCount = 2;

}  // namespace

ExpectedFinishTransferOptimizer::ExpectedFinishTransferOptimizer(const EngineSettings& settings)
    : ExpectedFinishTransferOptimizer(settings, std::random_device{}()) {}

ExpectedFinishTransferOptimizer::ExpectedFinishTransferOptimizer(const EngineSettings& settings,
                                                                 uint32_t seed,
                                                                 NodeLoad::NowFunction now)
    : TransferOptimizer(settings, std::move(now)),
      engine_(seed),
      prototype_(settings.statisticsSmoothing) {}

ExpectedFinishTransferOptimizer::~ExpectedFinishTransferOptimizer() = default;

double ExpectedFinishTransferOptimizer::ExpectedFinish(uint64_t bytesInFlight, uint64_t chunkBytes,
                                                       double rate) {
  if (!(rate > 0.0)) return std::numeric_limits<double>::infinity();
  return (static_cast<double>(bytesInFlight) + static_cast<double>(chunkBytes)) / rate;
}

void ExpectedFinishTransferOptimizer::GetNode(NodeSelection& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  const NodeManifestList& candidates = params.candidates;
  if (candidates.empty()) {
    throw std::invalid_argument("TransferOptimizer::GetNode received empty nodelist");
  }
  for (const auto& node : candidates) {
    if (!node) throw std::invalid_argument("TransferOptimizer::GetNode received a null node");
  }
  const NodeLoad::Clock::time_point now = load_.Now();
  const size_t n = candidates.size();
  if (n == 1) {
    HostOf(candidates.front()->GetHost()).lastHeard = now;
    SelectAdaptive(params, candidates.front());
    return;
  }

  std::vector<Host*> hosts(n);
  std::vector<NodeLoad::HostLoad> loads(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string host = candidates[i]->GetHost();
    hosts[i] = &HostOf(host);
    loads[i] = load_.Get(host);
  }
  // The eligible candidate with the smallest score, at random among equal ones; the engine is
  // drawn only on a tie, so a clear choice leaves it alone.
  auto choose = [&](auto&& eligible, auto&& score) -> std::optional<size_t> {
    std::optional<size_t> chosen;
    double best = 0.0;
    uint32_t ties = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!eligible(i)) continue;
      const double value = score(i);
      if (!chosen || value < best) {
        chosen = i;
        best = value;
        ties = 1;
      } else if (value == best && sampling::UniformIndex(engine_, ++ties) == 0) {
        chosen = i;
      }
    }
    return chosen;
  };

  // An unexplored host has no rate to compare; each is tried in turn, the least busy first, so
  // that its first results come in before it gets more.
  const auto unexplored =
      choose([&](size_t i) { return hosts[i]->statistics->GetCount() < kExploredCount; },
             [&](size_t i) { return static_cast<double>(loads[i].requests); });
  if (unexplored) {
    hosts[*unexplored]->lastHeard = now;
    SelectFixed(params, candidates[*unexplored]);
    return;
  }

  // Choosing only by the estimates would leave a host that was slow once (a passing fault, a
  // busy hour) unused for good: its delivered rate is kept while idle and its statistics learn
  // only from its own requests. So the host heard from least recently is retried once it has
  // not been chosen for kRetryAfter, one such retry per kRetrySpacing at most: at most one
  // chunk per host per half minute, and after a long pause the hosts come back one by one.
  if (!retried_ || now - lastRetry_ >= kRetrySpacing) {
    const auto stalest = choose(
        [&](size_t i) { return now - hosts[i]->lastHeard >= kRetryAfter; },
        [&](size_t i) {
          return std::chrono::duration<double>(hosts[i]->lastHeard.time_since_epoch()).count();
        });
    if (stalest) {
      retried_ = true;
      lastRetry_ = now;
      hosts[*stalest]->lastHeard = now;
      SelectAdaptive(params, candidates[*stalest]);
      return;
    }
  }

  const uint64_t chunkBytes =
      params.upperBound >= params.lowerBound ? params.upperBound - params.lowerBound + 1 : 1;
  const auto fastest = choose(
      [](size_t) { return true; },
      [&](size_t i) {
        // The rate measured now where there is one, else the speed of the host's finished
        // requests.
        const double rate =
            loads[i].rate > 0.0 ? loads[i].rate : hosts[i]->statistics->GetDistribution().first;
        return ExpectedFinish(loads[i].bytesInFlight, chunkBytes, rate);
      });
  hosts[*fastest]->lastHeard = now;
  SelectAdaptive(params, candidates[*fastest]);
}

std::shared_ptr<NodeStatistics> ExpectedFinishTransferOptimizer::GetStatistics(
    const NodeManifest& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  return HostOf(node.GetHost()).statistics;
}

void ExpectedFinishTransferOptimizer::RecordResult(const NodeSelection& params,
                                                   const http::RequestResult& result) {
  Host& host = HostOf(params.selectedNode->GetHost());
  host.statistics->Record(result);
  host.lastHeard = load_.Now();
}

uint32_t ExpectedFinishTransferOptimizer::ResultCount(const std::string& host) {
  return HostOf(host).statistics->GetCount();
}

ExpectedFinishTransferOptimizer::Host& ExpectedFinishTransferOptimizer::HostOf(
    const std::string& host) {
  auto found = hosts_.find(host);
  if (found != hosts_.end()) return found->second;
  Host created{std::make_shared<ExponentialNormalNodeStatistics>(prototype_), load_.Now()};
  return hosts_.emplace(host, std::move(created)).first->second;
}

}  // namespace kiv
