// Node choice by simulation-weighted chance, with unexplored hosts first.
#include "kiv/optimizer/proportional_gambling_transfer_optimizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kiv/http/request.h"
#include "kiv/manifest/node_manifest.h"
#include "kiv/optimizer/random_samplers.h"

namespace kiv {
namespace {

// A host with fewer results than this is tried before any known one.
constexpr uint32_t kExploredCount = 2;

// The candidate with the largest positive sample mean + deviation * z; the earlier one on a
// tie, the first when none is positive.
size_t Winner(const std::vector<double>& means, const std::vector<double>& deviations,
              const float* z) {
  size_t winner = 0;
  double best = 0.0;
  for (size_t i = 0; i < means.size(); ++i) {
    const double sample = means[i] + deviations[i] * z[i];
    if (sample > best) {
      best = sample;
      winner = i;
    }
  }
  return winner;
}

}  // namespace

ProportionalGamblingTransferOptimizer::ProportionalGamblingTransferOptimizer(
    const EngineSettings& settings)
    : ProportionalGamblingTransferOptimizer(settings, std::random_device{}()) {}

ProportionalGamblingTransferOptimizer::ProportionalGamblingTransferOptimizer(
    const EngineSettings& settings, uint32_t seed, NodeLoad::NowFunction now)
    : TransferOptimizer(settings, std::move(now)),
      engine_(seed),
      prototype_(settings.statisticsSmoothing) {}

ProportionalGamblingTransferOptimizer::~ProportionalGamblingTransferOptimizer() = default;

void ProportionalGamblingTransferOptimizer::GetNode(NodeSelection& params) {
  // The lock covers the whole choice, the simulation included, since engine_ and hosts_ are shared
  // by all requests.
  std::lock_guard<std::mutex> lock(mutex_);
  const NodeManifestList& candidates = params.candidates;
  RequireCandidates(candidates);
  const size_t n = candidates.size();
  // A single candidate needs neither statistics nor a draw.
  if (n == 1) {
    SelectAdaptive(params, candidates.front());
    return;
  }

  std::vector<std::shared_ptr<ExponentialNormalNodeStatistics>> statistics;
  statistics.reserve(n);
  std::vector<uint32_t> unexplored;
  for (size_t i = 0; i < n; ++i) {
    statistics.push_back(StatisticsOf(candidates[i]->GetHost()));
    // While any candidate has fewer than two results, one of those is picked uniformly with fixed
    // limits, and no known host is chosen.
    if (statistics.back()->GetCount() < kExploredCount) unexplored.push_back(i);
  }
  if (!unexplored.empty()) {
    const uint32_t pick = sampling::UniformIndex(engine_, static_cast<uint32_t>(unexplored.size()));
    SelectFixed(params, candidates[unexplored[pick]]);
    return;
  }

  std::vector<std::pair<double, double>> distributions;
  std::vector<uint32_t> weights;
  distributions.reserve(n);
  weights.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    distributions.push_back(statistics[i]->GetDistribution());
    weights.push_back(candidates[i]->GetWeight());
  }
  // For example, 10,000 total tickets, 100 minimum and 4 candidates give min(2,500, 400) = 400
  // trials.
  const uint32_t trials =
      TrialCount(settings_.optimizerTotalTickets, settings_.optimizerMinTickets, n);
  const std::vector<double> p = SimulateWinProbabilities(distributions, trials, engine_);
  std::vector<double> q = AdjustForWeights(p, weights);
  ApplyMinimumShare(q, settings_.optimizerMinShare);
  SelectAdaptive(params, candidates[sampling::DiscreteDraw(engine_, q)]);
}

std::shared_ptr<NodeStatistics> ProportionalGamblingTransferOptimizer::GetStatistics(
    const NodeManifest& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  return StatisticsOf(node.GetHost());
}

void ProportionalGamblingTransferOptimizer::RecordResult(const NodeSelection& params,
                                                         const http::RequestResult& result) {
  // Results are kept per host, so nodes on one host share one record.
  StatisticsOf(params.selectedNode->GetHost())->Record(result);
}

uint32_t ProportionalGamblingTransferOptimizer::ResultCount(const std::string& host) {
  return StatisticsOf(host)->GetCount();
}

std::shared_ptr<ExponentialNormalNodeStatistics>
ProportionalGamblingTransferOptimizer::StatisticsOf(const std::string& host) {
  auto found = hosts_.find(host);
  if (found != hosts_.end()) return found->second;
  // Every new record copies the prototype, so it starts from the configured smoothing.
  auto created = std::make_shared<ExponentialNormalNodeStatistics>(prototype_);
  hosts_.emplace(host, created);
  return created;
}

uint32_t ProportionalGamblingTransferOptimizer::TrialCount(int32_t totalTickets, int32_t minTickets,
                                                           size_t n) {
  // No trials make every candidate's chance 1/n, from the starting wins alone.
  if (totalTickets <= 0 || minTickets <= 0 || n == 0) return 0;
  const uint64_t byTotal = static_cast<uint64_t>(totalTickets) / n;
  const uint64_t byCandidates = static_cast<uint64_t>(minTickets) * n;
  return static_cast<uint32_t>(std::min(byTotal, byCandidates));
}

std::vector<double> ProportionalGamblingTransferOptimizer::SimulateWinProbabilities(
    const std::vector<std::pair<double, double>>& distributions, uint32_t trials,
    std::mt19937& engine) {
  const size_t n = distributions.size();
  std::vector<double> means(n), deviations(n);
  for (size_t i = 0; i < n; ++i) {
    means[i] = distributions[i].first;
    const double variance = distributions[i].second;
    // A non-positive variance gives deviation 0, so that candidate always samples its mean.
    deviations[i] = variance > 0.0 ? std::sqrt(variance) : 0.0;
  }
  // With the starting wins the chances sum to 1: with 400 trials and 4 candidates, one that wins
  // 300 trials gets 301 / 404.
  std::vector<uint32_t> wins(n, 1);
  if (trials > 0 && n > 0) {
    // Every candidate's Box-Muller sampler yields a pair of values per 64 bits of the stream:
    // the first serves one trial, the second the next. All pairs are drawn up front, round by
    // round in candidate order as one sampler per candidate would draw them, so that they can
    // be computed as a batch.
    const uint64_t high = engine();
    const uint64_t low = engine();
    sampling::SplitMix64 stream((high << 32) | low);
    // Rounds are trials / 2 rounded up: 5 trials take 3 rounds, and the last round's second values
    // go unused.
    const size_t rounds = (static_cast<size_t>(trials) + 1) / 2;
    const size_t count = rounds * n;
    // Value k = round * n + candidate, so the n values from base on hold one value per candidate
    // for that round.
    std::vector<uint32_t> radiusBits(count), angleBits(count);
    for (size_t k = 0; k < count; ++k) {
      const uint64_t bits = stream();
      radiusBits[k] = static_cast<uint32_t>(bits >> 32);
      angleBits[k] = static_cast<uint32_t>(bits);
    }
    std::vector<float> first(count), second(count);
    sampling::StandardNormalPairs(radiusBits.data(), angleBits.data(), count, first.data(),
                                  second.data());
    for (size_t round = 0; round < rounds; ++round) {
      const size_t base = round * n;
      ++wins[Winner(means, deviations, &first[base])];
      // With 5 trials, round 2 gives 2 * 2 + 1 = 5, not below 5, so exactly 5 trials count.
      if (2 * round + 1 < trials) ++wins[Winner(means, deviations, &second[base])];
    }
  }
  std::vector<double> p(n);
  const double total = static_cast<double>(trials) + static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) p[i] = wins[i] / total;
  return p;
}

std::vector<double> ProportionalGamblingTransferOptimizer::AdjustForWeights(
    const std::vector<double>& p, const std::vector<uint32_t>& weights) {
  const size_t n = p.size();
  if (n == 0) return {};
  const uint32_t heaviest = *std::max_element(weights.begin(), weights.end());

  // The chances are bets at odds set by the weights: a lighter node pays more if it wins, so
  // its stake shrinks; the stakes are chosen as in proportional betting with a track take.
  struct Bet {
    size_t index;
    double p;
    double f;
    double ratio;
  };
  std::vector<Bet> bets(n);
  for (size_t i = 0; i < n; ++i) {
    double odds;
    if (heaviest == 0) {
      odds = 0.0;
    } else if (weights[i] == 0) {
      odds = std::numeric_limits<double>::max();
    } else {
      // The heaviest nodes get odds 0; a node of half the heaviest weight gets odds 1.
      odds = static_cast<double>(heaviest) / static_cast<double>(weights[i]) - 1.0;
    }
    const double f = p[i] * odds;
    double ratio;
    if (p[i] <= 0.0) {
      ratio = 0.0;
    } else if (f <= 0.0) {
      // Zero odds give an infinite ratio, so the heaviest nodes sort first; a zero chance gives
      // ratio 0 and sorts last.
      ratio = std::numeric_limits<double>::infinity();
    } else {
      ratio = p[i] / f;
    }
    bets[i] = {i, p[i], f, ratio};
  }
  // The stable sort keeps candidate order among equal ratios.
  std::stable_sort(bets.begin(), bets.end(),
                   [](const Bet& a, const Bet& b) { return a.ratio > b.ratio; });

  double sumP = bets[0].p;
  double sumF = 1.0 + bets[0].f;
  double lambda = sumP / sumF;
  size_t taken = 1;
  // Bets are added in ratio order, recomputing lambda each time. With equal weights every ratio is
  // infinite, so all are taken with lambda = sum of p and each stake is p itself. With p {0.5,
  // 0.5} and weights {2, 1}: ratios {inf, 1}, lambda 0.5 after the first, 1 > 0.5 takes the
  // second, lambda = 1 / 1.5, stakes {0.75, 0.25}.
  while (taken < n && (lambda >= bets[taken - 1].ratio || bets[taken].ratio > lambda)) {
    sumP += bets[taken].p;
    sumF += bets[taken].f;
    ++taken;
    lambda = sumP / sumF;
  }

  std::vector<double> q(n, 0.0);
  for (size_t j = 0; j < taken; ++j) {
    const double stake = bets[j].p / lambda - bets[j].f;
    // If any stake comes out negative, the unadjusted chances are used instead.
    if (stake < 0.0) return p;
    q[bets[j].index] = stake;
  }
  return q;
}

void ProportionalGamblingTransferOptimizer::ApplyMinimumShare(std::vector<double>& q,
                                                              double minShare) {
  size_t below = 0;
  for (double x : q) {
    if (x < minShare) ++below;
  }
  if (below == 0) return;
  // The raise is split among the low shares and capped at minShare. For example, q {0.75, 0.25, 0}
  // with minShare 0.1 raises the last to 0.1, then dividing by 1.1 gives about {0.682, 0.227,
  // 0.091}.
  const double raise = minShare / static_cast<double>(below);
  double increase = 0.0;
  for (double& x : q) {
    if (x < minShare) {
      const double raised = std::min(minShare, x + raise);
      increase += raised - x;
      x = raised;
    }
  }
  // Dividing by one plus the increase keeps a total of 1 at 1.
  for (double& x : q) x /= 1.0 + increase;
}

}  // namespace kiv
