// Node choice by the earliest expected finish, with bounded exploration and spaced retries.
#include "kiv/optimizer/expected_finish_transfer_optimizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kiv/http/request.h"
#include "kiv/manifest/node_manifest.h"
#include "kiv/optimizer/random_samplers.h"

namespace kiv {
namespace {

// A host with fewer results than this is still being explored: it takes the fixed limits, and
// without a measured rate it is unknown.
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

uint32_t ExpectedFinishTransferOptimizer::FirstHosts(const EngineSettings& settings) {
  constexpr uint32_t kAtLeast = 3;
  const int32_t inFlight =
      settings.requestsInFlight > 0 ? settings.requestsInFlight : settings.transferThreads;
  const int32_t perNode = settings.requestsPerNode;
  if (inFlight <= 0 || perNode <= 0) return kAtLeast;
  return std::max(kAtLeast, static_cast<uint32_t>((inFlight + perNode - 1) / perNode));
}

double ExpectedFinishTransferOptimizer::PriorRate(std::vector<double> rates) {
  if (rates.empty()) return 0.0;
  // The lower of the two middle values of an even count.
  const auto middle = rates.begin() + static_cast<std::ptrdiff_t>((rates.size() - 1) / 2);
  std::nth_element(rates.begin(), middle, rates.end());
  return *middle;
}

double ExpectedFinishTransferOptimizer::RateOf(const Host& host, const NodeLoad::HostLoad& load) {
  if (load.rate > 0.0) return load.rate;
  return std::max(host.statistics->GetDistribution().first, 0.0);
}

void ExpectedFinishTransferOptimizer::GetNode(NodeSelection& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  const NodeManifestList& candidates = params.candidates;
  RequireCandidates(candidates);
  const NodeLoad::Clock::time_point now = load_.Now();
  const size_t n = candidates.size();
  if (n == 1) {
    HostOf(candidates.front()->GetHost()).lastHeard = now;
    SelectAdaptive(params, candidates.front());
    return;
  }

  const uint64_t chunkBytes =
      params.upperBound >= params.lowerBound ? params.upperBound - params.lowerBound + 1 : 1;
  std::vector<Host*> hosts(n);
  std::vector<NodeLoad::HostLoad> loads(n);
  // A known host has a rate, or enough results to say it has none (every request failed).
  std::vector<bool> known(n);
  std::vector<double> finish(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string host = candidates[i]->GetHost();
    hosts[i] = &HostOf(host);
    loads[i] = load_.Get(host);
    const double rate = RateOf(*hosts[i], loads[i]);
    known[i] = rate > 0.0 || hosts[i]->statistics->GetCount() >= kExploredCount;
    finish[i] = ExpectedFinish(loads[i].bytesInFlight, chunkBytes, rate);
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
  // Exploration runs with the fixed limits until a host has two results, however it was chosen.
  auto select = [&](size_t i) {
    hosts[i]->lastHeard = now;
    if (hosts[i]->statistics->GetCount() < kExploredCount) {
      SelectFixed(params, candidates[i]);
    } else {
      SelectAdaptive(params, candidates[i]);
    }
  };

  if (choicesSinceExploring_ < kChoicesPerExploration) ++choicesSinceExploring_;
  const auto fastest =
      choose([&](size_t i) { return known[i]; }, [&](size_t i) { return finish[i]; });
  // An unknown host has no rate to compare, and trying one costs a chunk at whatever rate it
  // turns out to have. The first few hosts are tried in turn, the least busy first, so that
  // their first results come in before they get more; a host is known from its first bytes on,
  // so a slow one loses the next choice to the faster ones at once. Later an unknown host is
  // tried only when no known candidate can finish a chunk, or when it would finish first at the
  // prior rate while no other request explores and the last such try is kChoicesPerExploration
  // choices back: a client of fifty nodes tries the nodes it needs, not all of them twice, and
  // the slowest nodes are not swamped by every client's first chunks.
  const auto unknown = choose([&](size_t i) { return !known[i]; },
                              [&](size_t i) { return static_cast<double>(loads[i].requests); });
  if (unknown) {
    // Counted over every host seen, not only the candidates, which leave out the busy ones.
    uint32_t knownHosts = 0;
    uint32_t exploring = 0;
    std::vector<double> rates;
    for (const auto& [name, host] : hosts_) {
      const NodeLoad::HostLoad load = load_.Get(name);
      const double rate = RateOf(host, load);
      const uint32_t count = host.statistics->GetCount();
      if (rate > 0.0) rates.push_back(rate);
      if (rate > 0.0 || count >= kExploredCount) ++knownHosts;
      if (count < kExploredCount) exploring += load.requests;
    }
    bool explore = knownHosts < FirstHosts(settings_) || !fastest || std::isinf(finish[*fastest]);
    if (!explore && exploring < kExploringAtOnce &&
        choicesSinceExploring_ >= kChoicesPerExploration) {
      const double prior =
          ExpectedFinish(loads[*unknown].bytesInFlight, chunkBytes, PriorRate(std::move(rates)));
      explore = prior < finish[*fastest];
      if (explore) choicesSinceExploring_ = 0;
    }
    if (explore) {
      select(*unknown);
      return;
    }
  }

  // Choosing only by the estimates would leave a host that was slow once (a passing fault, a
  // busy hour) unused for good: its delivered rate is kept while idle and its statistics learn
  // only from its own requests. So the host heard from least recently is retried once it has
  // not been chosen for kRetryAfter, one such retry per kRetrySpacing at most: at most one
  // chunk per host per half minute, and after a long pause the hosts come back one by one. An
  // unknown host left out above comes back the same way.
  if (!retried_ || now - lastRetry_ >= kRetrySpacing) {
    const auto stalest = choose(
        [&](size_t i) { return now - hosts[i]->lastHeard >= kRetryAfter; },
        [&](size_t i) {
          return std::chrono::duration<double>(hosts[i]->lastHeard.time_since_epoch()).count();
        });
    if (stalest) {
      retried_ = true;
      lastRetry_ = now;
      select(*stalest);
      return;
    }
  }

  // Here some candidate is known: without one, an unknown candidate was tried above.
  select(*fastest);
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
