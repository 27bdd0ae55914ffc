// The node chooser: unexplored hosts first, the simulation, weights and minimum share, the
// request limits and their adaptation, and concurrent use.
#include "kiv/optimizer/proportional_gambling_transfer_optimizer.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kiv/http/request.h"
#include "kiv/manifest/standard_node_manifest.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/random_samplers.h"
#include "optimizer/chooser_test_support.h"

namespace kiv {
namespace {

using http::RequestResult;
using http::State;
using Optimizer = ProportionalGamblingTransferOptimizer;

using test::AtSpeed;
using test::Failed;
using test::kMiB;
using test::Node;
using test::Selection;
using test::Teach;

// Defaults of a four-processor machine: 6 transfer threads.
EngineSettings Settings() { return EngineSettings(4); }

// How often each host is chosen in the given number of choices, as a fraction.
std::map<std::string, double> Shares(TransferOptimizer& optimizer,
                                     const NodeManifestList& candidates, int draws) {
  std::map<std::string, double> shares;
  for (const auto& node : candidates) shares[node->GetHost()] = 0.0;
  for (int i = 0; i < draws; ++i) {
    NodeSelection selection = Selection(candidates);
    optimizer.GetNode(selection);
    EXPECT_FALSE(selection.exploration);
    shares[selection.selectedNode->GetHost()] += 1.0 / draws;
  }
  return shares;
}

TEST(ProportionalGamblingTransferOptimizerTest, RefusesAnEmptyCandidateList) {
  Optimizer optimizer(Settings(), 1);
  NodeSelection selection = Selection({});
  try {
    optimizer.GetNode(selection);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "TransferOptimizer::GetNode received empty nodelist");
  }
  EXPECT_THROW(optimizer.ReportResult(selection, AtSpeed(1000)), std::invalid_argument);
}

TEST(ProportionalGamblingTransferOptimizerTest, UnexploredHostsComeFirstWithFixedLimits) {
  Optimizer optimizer(Settings(), 11);
  const auto a = Node("a.example"), b = Node("b.example"), c = Node("c.example");
  Teach(optimizer, a, AtSpeed(5e6), 5);
  Teach(optimizer, b, AtSpeed(5e6), 1);
  Teach(optimizer, c, AtSpeed(5e6), 5);

  // b has one result: it is chosen, as an exploration, until a second result makes it known.
  for (int i = 0; i < 20; ++i) {
    NodeSelection selection = Selection({a, b, c});
    optimizer.GetNode(selection);
    EXPECT_EQ(selection.selectedNode, b);
    EXPECT_TRUE(selection.exploration);
    EXPECT_TRUE(selection.freeRetry);
    EXPECT_FALSE(selection.timeoutsCanGrow);
    EXPECT_EQ(selection.connectTimeout, 2);
  }
  NodeSelection explored = Selection({a, b, c});
  optimizer.GetNode(explored);
  optimizer.ReportResult(explored, Failed(State::ConnectFailed));
  for (int i = 0; i < 50; ++i) {
    NodeSelection selection = Selection({a, b, c});
    optimizer.GetNode(selection);
    EXPECT_FALSE(selection.exploration);
    EXPECT_FALSE(selection.freeRetry);
  }
}

TEST(ProportionalGamblingTransferOptimizerTest, UnexploredHostIsDrawnUniformlyFromTheSeed) {
  const uint32_t seed = 20240601;
  Optimizer optimizer(Settings(), seed);
  const NodeManifestList nodes = {Node("a"), Node("b"), Node("c")};
  // A single candidate is taken without a draw, so the first draw below is the engine's first.
  for (int i = 0; i < 3; ++i) {
    NodeSelection single = Selection({nodes[1]});
    optimizer.GetNode(single);
    EXPECT_EQ(single.selectedNode, nodes[1]);
    EXPECT_FALSE(single.exploration);
  }
  std::mt19937 mirror(seed);
  std::vector<int> counts(3, 0);
  for (int i = 0; i < 3000; ++i) {
    NodeSelection selection = Selection(nodes);
    optimizer.GetNode(selection);
    const uint32_t expected = static_cast<uint32_t>((static_cast<uint64_t>(mirror()) * 3) >> 32);
    ASSERT_EQ(selection.selectedNode, nodes[expected]) << "choice " << i;
    ++counts[expected];
  }
  for (int count : counts) EXPECT_NEAR(count, 1000, 100);
}

TEST(ProportionalGamblingTransferOptimizerTest, SameSeedSameChoices) {
  const NodeManifestList nodes = {Node("a"), Node("b"), Node("c"), Node("d")};
  auto run = [&](uint32_t seed) {
    Optimizer optimizer(Settings(), seed);
    const double speeds[] = {1e6, 1.1e6, 0.9e6, 1.05e6};
    for (size_t i = 0; i < nodes.size(); ++i) {
      Teach(optimizer, nodes[i], AtSpeed(speeds[i] * 0.8));
      Teach(optimizer, nodes[i], AtSpeed(speeds[i] * 1.2));
    }
    std::string choices;
    for (int i = 0; i < 200; ++i) {
      NodeSelection selection = Selection(nodes);
      optimizer.GetNode(selection);
      choices += selection.selectedNode->GetHost();
    }
    return choices;
  };
  EXPECT_EQ(run(5), run(5));
  EXPECT_NE(run(5), run(6));
}

TEST(ProportionalGamblingTransferOptimizerTest, FastHostWinsAndSlowHostKeepsTheMinimumShare) {
  Optimizer optimizer(Settings(), 3);
  const auto fast = Node("fast"), dead = Node("dead");
  // Many equal samples leave the fast host near 1000000 B/s with a tiny variance; the other
  // only failed, so its speed is 0.
  Teach(optimizer, fast, AtSpeed(1e6), 80);
  Teach(optimizer, dead, Failed(State::ConnectFailed), 5);
  const auto shares = Shares(optimizer, {fast, dead}, 20000);
  // The simulation gives the slow host 1/102; the minimum share lifts it to 0.05 / (1 + s)
  // with s = 0.05 - 1/102, about 4.8 %.
  const double expected = 0.05 / (1.0 + 0.05 - 1.0 / 102);
  EXPECT_NEAR(shares.at("dead"), expected, 0.006);
  EXPECT_NEAR(shares.at("fast"), 1.0 - expected, 0.006);
}

TEST(ProportionalGamblingTransferOptimizerTest, FastestOfThreeWinsMostDraws) {
  Optimizer optimizer(Settings(), 4);
  const auto fast = Node("fast"), middle = Node("middle"), slow = Node("slow");
  for (int i = 0; i < 10; ++i) {
    Teach(optimizer, fast, AtSpeed(i % 2 ? 3.6e6 : 4.4e6));
    Teach(optimizer, middle, AtSpeed(i % 2 ? 1.8e6 : 2.2e6));
    Teach(optimizer, slow, AtSpeed(i % 2 ? 0.9e6 : 1.1e6));
  }
  const auto shares = Shares(optimizer, {slow, middle, fast}, 6000);
  // Both laggards are below the minimum share and split its raise: about 3 % each.
  EXPECT_GT(shares.at("fast"), 0.9);
  EXPECT_GT(shares.at("middle"), 0.02);
  EXPECT_GT(shares.at("slow"), 0.02);
}

TEST(ProportionalGamblingTransferOptimizerTest, FailingHostLosesWeight) {
  Optimizer optimizer(Settings(), 5);
  const auto a = Node("a"), b = Node("b");
  for (int i = 0; i < 12; ++i) {
    Teach(optimizer, a, AtSpeed(i % 2 ? 0.9e6 : 1.1e6));
    Teach(optimizer, b, AtSpeed(i % 2 ? 1.1e6 : 0.9e6));
  }
  const double before = Shares(optimizer, {a, b}, 4000).at("a");
  EXPECT_NEAR(before, 0.5, 0.1);
  // Timeouts and resets are errors: each pulls a's mean speed 30 % of the way towards 0.
  Teach(optimizer, a, Failed(State::Timeout), 2);
  Teach(optimizer, a, Failed(State::ConnectionReset), 1);
  // a's mean falls to about 343000 B/s with a deviation near 475000: it still beats b in
  // about 9 % of the simulated trials.
  const double after = Shares(optimizer, {a, b}, 4000).at("a");
  EXPECT_LT(after, 0.15);
}

TEST(ProportionalGamblingTransferOptimizerTest, WeightsShiftTheChoice) {
  Optimizer optimizer(Settings(), 6);
  const auto heavy = Node("heavy", 3), light = Node("light", 1);
  for (int i = 0; i < 12; ++i) {
    Teach(optimizer, heavy, AtSpeed(i % 2 ? 0.9e6 : 1.1e6));
    Teach(optimizer, light, AtSpeed(i % 2 ? 1.1e6 : 0.9e6));
  }
  // Equal speeds: at odds 2 the light node earns a stake only when it wins more than half of
  // the simulated trials, and a small one then; otherwise the minimum share (0.05 / 1.05)
  // keeps it in play. Without weights both would get about half.
  const auto shares = Shares(optimizer, {light, heavy}, 4000);
  EXPECT_GT(shares.at("heavy"), 0.85);
  EXPECT_GT(shares.at("light"), 0.04);
}

TEST(ProportionalGamblingTransferOptimizerTest, HostsShareOneStatisticsEntry) {
  Optimizer optimizer(Settings(), 7);
  const auto first = Node("same.example"), second = Node("same.example"),
             other = Node("other.example");
  EXPECT_EQ(optimizer.GetStatistics(*first), optimizer.GetStatistics(*second));
  EXPECT_NE(optimizer.GetStatistics(*first), optimizer.GetStatistics(*other));
  Teach(optimizer, first, AtSpeed(1000), 2);
  // The chooser learns per host, apart from the node's own statistics.
  EXPECT_EQ(optimizer.GetStatistics(*second)->TakeDeltas().numRequests, 2u);
  EXPECT_EQ(first->GetStatistics()->TakeDeltas().numRequests, 0u);
  boost::property_tree::ptree saved;
  optimizer.GetStatistics(*second)->Save(saved);
  EXPECT_EQ(saved.get<std::string>("Requests"), "2");
  // 0.3 * 1000, then 0.7 * 300 + 0.3 * 1000.
  EXPECT_EQ(saved.get<std::string>("Average Request Speed"), "510");
}

TEST(ProportionalGamblingTransferOptimizerTest, RequestLimitsFromTheSettings) {
  // The base speeds are shared among the requests in flight in all (12 by default); where that
  // is not set (0 or less), among the transfer threads.
  struct Case {
    const char* name;
    bool fixed;
    uint64_t lower, upper;
    int32_t inFlight, threads, adaptiveBase, fixedBase;
    int32_t timeout, lowSpeedLimit;
  };
  const Case kCases[] = {
      {"adaptive 1 MiB", false, 0, kMiB - 1, 12, 6, 7168, 32768, 1755, 597},
      {"fixed 1 MiB", true, 0, kMiB - 1, 12, 6, 7168, 32768, 384, 2730},
      {"adaptive 1 MiB at an offset", false, 5 * kMiB, 6 * kMiB - 1, 12, 6, 7168, 32768, 1755, 597},
      {"in flight, not threads", false, 0, kMiB - 1, 3, 6, 7168, 32768, 438, 2389},
      {"adaptive minimum", false, 0, 999, 12, 6, 7168, 32768, 10, 597},
      {"fixed minimum", true, 0, 999, 12, 6, 7168, 32768, 3, 2730},
      {"adaptive without base speed", false, 0, kMiB - 1, 12, 6, 0, 32768, 12582912, 1},
      {"fixed without base speed", true, 0, kMiB - 1, 12, 6, 7168, 0, 12582912, 0},
      {"adaptive, no in-flight count: threads", false, 0, kMiB - 1, 0, 6, 7168, 32768, 877, 1194},
      {"fixed, negative in-flight count: threads", true, 0, kMiB - 1, -1, 6, 7168, 32768, 192,
       5461},
      {"adaptive without either", false, 0, 999, 0, 0, 7168, 32768, 10, 7168},
      {"fixed without either", true, 0, 999, 0, 0, 7168, 32768, 3, 0},
      {"adaptive negative threads", false, 0, 999, 0, -2, 7168, 32768, 10, 1},
      {"fixed negative threads", true, 0, 999, 0, -2, 7168, 32768, 3, 0},
      {"adaptive base below in-flight count", false, 0, 999, 8000, 6, 7168, 32768, 1116, 1},
      {"time-out capped", false, 0, (uint64_t{1} << 32) - 2, 6, 6, 1, 32768, 2147483647, 1},
      // 2 GiB times 2 requests is 2^32: in 32 bits it would wrap to 0 and give 3 seconds.
      {"no 32-bit wrap", true, 0, (uint64_t{1} << 31) - 1, 2, 6, 7168, 32768, 131072, 16384},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineSettings settings = Settings();
    settings.requestsInFlight = c.inFlight;
    settings.transferThreads = c.threads;
    settings.adaptiveBaseSpeed = c.adaptiveBase;
    settings.fixedBaseSpeed = c.fixedBase;
    Optimizer optimizer(settings, 8);
    const auto known = Node("known"), unexplored = Node("new");
    // A single candidate always gets the adaptive limits; an unexplored one beside it the fixed.
    NodeSelection selection = c.fixed ? Selection({known, unexplored}, c.lower, c.upper)
                                      : Selection({known}, c.lower, c.upper);
    Teach(optimizer, known, AtSpeed(1000), 2);
    Teach(optimizer, unexplored, AtSpeed(1000), 1);
    optimizer.GetNode(selection);
    EXPECT_EQ(selection.selectedNode, c.fixed ? unexplored : known);
    EXPECT_EQ(selection.exploration, c.fixed);
    EXPECT_EQ(selection.freeRetry, c.fixed);
    EXPECT_EQ(selection.timeoutsCanGrow, !c.fixed);
    EXPECT_EQ(selection.connectTimeout, c.fixed ? 2 : 3);
    EXPECT_EQ(selection.lowSpeedTime, c.fixed ? 3 : 5);
    EXPECT_EQ(selection.timeout, c.timeout);
    EXPECT_EQ(selection.lowSpeedLimit, c.lowSpeedLimit);
  }
}

TEST(ProportionalGamblingTransferOptimizerTest, TimeoutsDoubleOnTimeoutAndShrinkOnSuccess) {
  Optimizer optimizer(Settings(), 9);
  const auto node = Node("only");
  auto report = [&](State state, bool exploration = false) {
    NodeSelection selection = Selection({node});
    optimizer.GetNode(selection);
    selection.exploration = exploration;
    optimizer.ReportResult(selection, state == State::Success ? AtSpeed(1000) : Failed(state));
  };
  auto limits = [&] {
    NodeSelection selection = Selection({node});
    optimizer.GetNode(selection);
    EXPECT_EQ(selection.connectTimeout, optimizer.GetAdaptiveConnectTimeout());
    EXPECT_EQ(selection.lowSpeedTime, optimizer.GetAdaptiveLowSpeedTime());
    return std::make_tuple(selection.connectTimeout, selection.lowSpeedTime,
                           selection.timeoutsCanGrow);
  };
  EXPECT_EQ(limits(), std::make_tuple(3, 5, true));
  // Neither an exploration nor a failure other than a time-out moves them.
  report(State::Timeout, true);
  report(State::Success, true);
  report(State::ConnectFailed);
  report(State::HttpServerError);
  EXPECT_EQ(limits(), std::make_tuple(3, 5, true));

  struct Step {
    State state;
    int32_t connect, lowSpeed;
    bool canGrow;
  };
  const Step kSteps[] = {
      {State::Timeout, 6, 10, true},       {State::Timeout, 12, 20, true},
      {State::Timeout, 15, 40, true},      {State::Timeout, 15, 60, false},
      {State::Timeout, 15, 60, false},     {State::Success, 14, 59, true},
      {State::DataMismatch, 14, 59, true},
  };
  for (const auto& step : kSteps) {
    report(step.state);
    EXPECT_EQ(limits(), std::make_tuple(step.connect, step.lowSpeed, step.canGrow));
  }
  for (int i = 0; i < 100; ++i) report(State::Success);
  EXPECT_EQ(limits(), std::make_tuple(3, 5, true));
  // The results were recorded for the host whatever the flag.
  EXPECT_EQ(optimizer.GetStatistics(*node)->TakeDeltas().numRequests, 4u + 7 + 100);
}

TEST(ProportionalGamblingTransferOptimizerTest, TrialBudget) {
  struct Case {
    int32_t total, perCandidate;
    size_t n;
    uint32_t trials;
  };
  const Case kCases[] = {
      {10000, 50, 2, 100},  {10000, 50, 3, 150},   {10000, 50, 10, 500},
      {10000, 50, 20, 500}, {10000, 50, 1000, 10}, {10001, 50, 3, 150},
      {0, 50, 3, 0},        {10000, -1, 3, 0},     {-10000, 50, 3, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.total << " " << c.perCandidate << " " << c.n);
    EXPECT_EQ(Optimizer::TrialCount(c.total, c.perCandidate, c.n), c.trials);
  }
}

TEST(ProportionalGamblingTransferOptimizerTest, SimulationKnownAnswers) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> distributions;
    uint32_t trials;
    std::vector<double> p;
  };
  const std::vector<Case> kCases = {
      {"fast against dead", {{1e6, 1e-6}, {0.0, 1e-6}}, 100, {101.0 / 102, 1.0 / 102}},
      {"dead against fast", {{0.0, 0.0}, {1e6, 1e-6}}, 100, {1.0 / 102, 101.0 / 102}},
      {"nothing positive: the first wins", {{-5.0, 1e-6}, {-1.0, 1e-6}}, 7, {8.0 / 9, 1.0 / 9}},
      {"equal samples: the earlier wins",
       {{100.0, 0.0}, {500.0, 0.0}, {500.0, 0.0}},
       9,
       {1.0 / 12, 10.0 / 12, 1.0 / 12}},
      {"no trials", {{100.0, 1.0}, {500.0, 1.0}}, 0, {0.5, 0.5}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::mt19937 engine(10);
    const auto p = Optimizer::SimulateWinProbabilities(c.distributions, c.trials, engine);
    ASSERT_EQ(p.size(), c.p.size());
    for (size_t i = 0; i < p.size(); ++i) EXPECT_DOUBLE_EQ(p[i], c.p[i]) << i;
    // The samples come from a stream seeded with two engine values.
    std::mt19937 mirror(10);
    mirror.discard(c.trials > 0 ? 2 : 0);
    EXPECT_EQ(engine, mirror);
  }
}

TEST(ProportionalGamblingTransferOptimizerTest, SimulationMatchesOneSamplerPerCandidate) {
  const std::vector<std::pair<double, double>> distributions = {
      {1000.0, 250000.0}, {1200.0, 90000.0}, {900.0, 640000.0}};
  const uint32_t trials = 51;
  std::mt19937 engine(12);
  const auto p = Optimizer::SimulateWinProbabilities(distributions, trials, engine);

  std::mt19937 mirror(12);
  const uint64_t high = mirror();
  sampling::SplitMix64 reference((high << 32) | mirror());
  std::vector<sampling::BoxMullerSampler> samplers;
  for (const auto& [mean, variance] : distributions) {
    samplers.emplace_back(mean, std::sqrt(variance));
  }
  std::vector<int> wins(distributions.size(), 1);
  for (uint32_t t = 0; t < trials; ++t) {
    size_t winner = 0;
    double best = 0.0;
    for (size_t i = 0; i < samplers.size(); ++i) {
      const double sample = samplers[i](reference);
      if (sample > best) best = sample, winner = i;
    }
    ++wins[winner];
  }
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_DOUBLE_EQ(p[i], wins[i] / static_cast<double>(trials + distributions.size())) << i;
  }
  EXPECT_NE(wins[0], wins[1]);
}

TEST(ProportionalGamblingTransferOptimizerTest, WeightAdjustmentKnownAnswers) {
  struct Case {
    const char* name;
    std::vector<double> p;
    std::vector<uint32_t> weights;
    std::vector<double> q;
  };
  const std::vector<Case> kCases = {
      {"equal weights keep p", {0.2, 0.3, 0.5}, {5, 5, 5}, {0.2, 0.3, 0.5}},
      {"all weights 0 keep p", {0.6, 0.4}, {0, 0}, {0.6, 0.4}},
      // Odds 0 and 1: P = 1, F = 1.5, lambda = 2/3, q = 0.75 and 0.75 - 0.5.
      {"double weight", {0.5, 0.5}, {2, 1}, {0.75, 0.25}},
      // Odds 9 and 0: lambda = 1 / 9.1, q = 0.9 * 9.1 - 8.1 and 0.1 * 9.1.
      {"heavy but slow", {0.9, 0.1}, {1, 10}, {0.09, 0.91}},
      {"weight 0 gets nothing", {0.4, 0.4, 0.2}, {1, 1, 0}, {0.5, 0.5, 0.0}},
      // Odds 0, 9, 9: only the heavy node is taken.
      {"light nodes left out", {0.5, 0.3, 0.2}, {10, 1, 1}, {1.0, 0.0, 0.0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto q = Optimizer::AdjustForWeights(c.p, c.weights);
    ASSERT_EQ(q.size(), c.q.size());
    for (size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(q[i], c.q[i], 1e-12) << i;
  }
}

TEST(ProportionalGamblingTransferOptimizerTest, MinimumShareKnownAnswers) {
  struct Case {
    const char* name;
    std::vector<double> q;
    std::vector<double> expected;
  };
  const double s = 0.05 - 1.0 / 102;
  const std::vector<Case> kCases = {
      {"one below", {101.0 / 102, 1.0 / 102}, {101.0 / 102 / (1 + s), 0.05 / (1 + s)}},
      {"none below", {0.5, 0.5}, {0.5, 0.5}},
      {"raised only up to the share", {0.9, 0.04, 0.06}, {0.9 / 1.01, 0.05 / 1.01, 0.06 / 1.01}},
      {"two below split the raise", {0.98, 0.01, 0.01}, {0.98 / 1.05, 0.035 / 1.05, 0.035 / 1.05}},
      {"a zero share", {1.0, 0.0, 0.0}, {1.0 / 1.05, 0.025 / 1.05, 0.025 / 1.05}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> q = c.q;
    Optimizer::ApplyMinimumShare(q, 0.05);
    for (size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(q[i], c.expected[i], 1e-12) << i;
  }
}

TEST(ProportionalGamblingTransferOptimizerTest, ConcurrentChoicesAndReports) {
  Optimizer optimizer(Settings());
  NodeManifestList nodes;
  for (int i = 0; i < 5; ++i) nodes.push_back(Node("host" + std::to_string(i)));
  const int kThreads = 4, kRounds = 300;
  std::atomic<bool> done{false};
  uint64_t readerRequests = 0;
  // Analytics and the node report read the statistics while requests are chosen and reported.
  std::thread reader([&] {
    while (!done.load()) {
      for (const auto& node : nodes) {
        const auto statistics = optimizer.GetStatistics(*node);
        readerRequests += statistics->TakeDeltas().numRequests;
        boost::property_tree::ptree tree;
        statistics->Save(tree);
      }
      EXPECT_LE(optimizer.GetAdaptiveConnectTimeout(), 15);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      const State states[] = {State::Success, State::Success, State::Timeout, State::ConnectFailed};
      for (int round = 0; round < kRounds; ++round) {
        NodeSelection selection = Selection(nodes);
        optimizer.GetNode(selection);
        ASSERT_TRUE(selection.selectedNode);
        const State state = states[(round + t) % 4];
        RequestResult result =
            state == State::Success ? AtSpeed(1e5 * (1 + round % 7)) : Failed(state);
        optimizer.ReportResult(selection, result);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  done = true;
  reader.join();
  uint64_t total = readerRequests;
  for (const auto& node : nodes) total += optimizer.GetStatistics(*node)->TakeDeltas().numRequests;
  EXPECT_EQ(total, static_cast<uint64_t>(kThreads * kRounds));
  EXPECT_GE(optimizer.GetAdaptiveConnectTimeout(), 3);
  EXPECT_LE(optimizer.GetAdaptiveLowSpeedTime(), 60);
}

}  // namespace
}  // namespace kiv
