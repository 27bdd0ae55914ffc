// The expected-finish chooser: the node that finishes a chunk first given the bytes ahead of it,
// the first hosts tried in turn, unknown hosts later only when they earn it, hosts judged from
// their first bytes, spaced retries of hosts left alone, repeatable draws, and the limits of a
// single candidate.
#include "kiv/optimizer/expected_finish_transfer_optimizer.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "optimizer/chooser_test_support.h"

namespace kiv {
namespace {

using http::State;
using test::AtSpeed;
using test::Failed;
using test::FakeClock;
using test::kMiB;
using test::Node;
using test::Selection;
using test::Teach;
using Optimizer = ExpectedFinishTransferOptimizer;

// Defaults of a four-processor machine; 12 requests in flight share the base speeds.
EngineSettings Settings() { return EngineSettings(4); }

TEST(ExpectedFinishTransferOptimizerTest, PicksTheNodeThatFinishesFirst) {
  // Each host has two results at speed (a negative speed: two failures). Where begun is set, a
  // request of that many bytes starts at 0 s and delivered of them arrive at 1 s: the host's
  // measured rate is then delivered per second, with begun - delivered still in flight. The
  // chunk of 1 MiB is chosen at 1 s. Two equal results leave a host's mean speed at 0.51 of
  // them (the smoothed mean starts at 0).
  struct Host {
    const char* name;
    double speed;
    uint64_t begun = 0;
    uint64_t delivered = 0;
  };
  struct Case {
    const char* name;
    std::vector<Host> hosts;
    const char* expected;  // "" for any
  };
  const std::vector<Case> kCases = {
      {"by statistics where nothing is measured", {{"a", 1e6}, {"b", 4e6}, {"c", 2e6}}, "b"},
      // a: 1 MB/s measured (1.05 s) though its statistics say 4 MB/s; b: 1.53 MB/s (0.69 s).
      {"the measured rate before the statistics", {{"a", 4e6, 1000000, 1000000}, {"b", 3e6}}, "b"},
      // a: 10 MB/s with 20 MB ahead (2.1 s); b: 1.02 MB/s with nothing ahead (1.03 s).
      {"a busy fast host loses to an idle slower one",
       {{"a", 10e6, 30000000, 10000000}, {"b", 2e6}},
       "b"},
      // a: 10 MB/s with 1 MB ahead (0.2 s).
      {"a fast host with little ahead wins", {{"a", 10e6, 11000000, 10000000}, {"b", 2e6}}, "a"},
      // a has a request without a byte yet: its statistics (4.08 MB/s) stand in, 2 MiB ahead
      // of the chunk's end (0.51 s) against b's 0.69 s.
      {"no byte yet: the statistics stand in", {{"a", 8e6, kMiB, 0}, {"b", 3e6}}, "a"},
      {"a host that only failed comes last", {{"a", -1}, {"b", 1e3}, {"c", -1}}, "b"},
      {"only failed hosts: still a choice", {{"a", -1}, {"b", -1}}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Optimizer optimizer(Settings(), 3, clock.Function());
    NodeManifestList candidates;
    clock.At(0);
    for (const auto& host : c.hosts) {
      candidates.push_back(Node(host.name));
      Teach(optimizer, candidates.back(),
            host.speed < 0 ? Failed(State::Timeout) : AtSpeed(host.speed), 2);
      if (host.begun > 0) optimizer.GetLoad().Begin(host.name, host.begun);
    }
    clock.At(1000);
    for (const auto& host : c.hosts) {
      if (host.delivered > 0) optimizer.GetLoad().Deliver(host.name, host.delivered);
    }
    NodeSelection selection = Selection(candidates);
    optimizer.GetNode(selection);
    ASSERT_TRUE(selection.selectedNode);
    if (*c.expected) {
      EXPECT_EQ(selection.selectedNode->GetHost(), c.expected);
    }
    EXPECT_FALSE(selection.exploration);
    EXPECT_FALSE(selection.freeRetry);
    EXPECT_EQ(selection.connectTimeout, optimizer.GetAdaptiveConnectTimeout());
    EXPECT_EQ(selection.timeout, 1755);
  }
}

TEST(ExpectedFinishTransferOptimizerTest, ExploresEachUnexploredHostOnceAtATime) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    FakeClock clock;
    Optimizer optimizer(Settings(), seed, clock.Function());
    const auto a = Node("a"), b = Node("b"), c = Node("c"), known = Node("known");
    Teach(optimizer, known, AtSpeed(50e6), 2);
    const NodeManifestList all = {a, b, c, known};
    std::set<std::string> explored;
    std::vector<NodeSelection> running;
    for (int i = 0; i < 3; ++i) {
      NodeSelection selection = Selection(optimizer.AvailableCandidates(all));
      optimizer.GetNode(selection);
      EXPECT_TRUE(selection.exploration);
      EXPECT_TRUE(selection.freeRetry);
      EXPECT_EQ(selection.connectTimeout, 2);
      EXPECT_EQ(selection.timeout, 384);
      explored.insert(selection.selectedNode->GetHost());
      optimizer.GetLoad().Begin(selection.selectedNode->GetHost(), kMiB);
      running.push_back(selection);
    }
    EXPECT_EQ(explored, (std::set<std::string>{"a", "b", "c"}));
    // Every unexplored host has a request in flight: the known one, with the adaptive limits.
    NodeSelection next = Selection(optimizer.AvailableCandidates(all));
    optimizer.GetNode(next);
    EXPECT_EQ(next.selectedNode, known);
    EXPECT_FALSE(next.exploration);
  }
}

// The clock of these tests: rates are measured over the first second, choices made at its end.
constexpr int64_t kMeasuredAt = 1000;

// Gives a host a measured rate through the node load: a request begins at 0 s and delivers
// rate bytes by 1 s, leaving inFlight bytes still expected; without inFlight it has ended and
// the host is idle at that rate. The clock is left at 1 s.
void Measure(Optimizer& optimizer, FakeClock& clock, const std::string& host, double rate,
             uint64_t inFlight = 0) {
  const auto delivered = static_cast<uint64_t>(rate);
  clock.At(0);
  optimizer.GetLoad().Begin(host, delivered + inFlight);
  clock.At(kMeasuredAt);
  optimizer.GetLoad().Deliver(host, delivered);
  if (inFlight == 0) optimizer.GetLoad().End(host, delivered, delivered);
}

TEST(ExpectedFinishTransferOptimizerTest, FirstHostsAndPriorRate) {
  struct Limits {
    int32_t inFlight;
    int32_t perNode;
    uint32_t firstHosts;
  };
  const Limits kLimits[] = {
      {12, 3, 4},  // the defaults: four hosts hold every request in flight
      {12, 1, 12}, {12, 5, 3}, {2, 3, 3}, {12, 0, 3}, {7, 2, 4},
  };
  for (const auto& l : kLimits) {
    SCOPED_TRACE(testing::Message() << l.inFlight << " in flight, " << l.perNode << " per node");
    EngineSettings settings = Settings();
    settings.requestsInFlight = l.inFlight;
    settings.requestsPerNode = l.perNode;
    EXPECT_EQ(Optimizer::FirstHosts(settings), l.firstHosts);
  }
  struct Prior {
    std::vector<double> rates;
    double prior;
  };
  const std::vector<Prior> kPriors = {
      {{}, 0.0},
      {{5e6}, 5e6},
      {{1e6, 9e6, 5e6}, 5e6},
      {{4e6, 1e6, 3e6, 2e6}, 2e6},
      {{7e6, 7e6, 1e6}, 7e6},
  };
  for (const auto& p : kPriors) {
    SCOPED_TRACE(testing::Message() << p.rates.size() << " rates");
    EXPECT_EQ(Optimizer::PriorRate(p.rates), p.prior);
  }
}

TEST(ExpectedFinishTransferOptimizerTest, AnUnknownHostEarnsItsTurnOnceTheFirstHostsAreKnown) {
  // Known hosts have two results and a rate measured by the node load (MB/s), idle or with
  // MiB still in flight; "failed" ones have two failures and no rate. The candidates are those
  // hosts and the unknown host "u"; "x", an unknown host not among the candidates, has a
  // request in flight when exploring is set. A 1 MiB chunk is chosen at 1 s.
  struct Known {
    const char* name;
    double rate;  // MB/s; negative: failed
    uint64_t inFlight = 0;
  };
  struct Case {
    const char* name;
    std::vector<Known> known;
    bool exploring;
    const char* expected;
  };
  const std::vector<Known> kIdle = {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}};
  // The prior is the lower median, 20 MB/s: u would take 0.052 s, a known idle host 1 MiB / rate.
  const std::vector<Known> kBusy = {{"a", 10, 4}, {"b", 20, 4}, {"c", 30, 4}, {"d", 40, 4}};
  const std::vector<Case> kCases = {
      {"known hosts idle: the fastest known one", kIdle, false, "d"},
      // d would take 5 MiB / 40 MB/s = 0.13 s.
      {"every known host busy: the unknown one", kBusy, false, "u"},
      {"busy, but a request explores already: a known one", kBusy, true, "d"},
      // e: 1 MiB ahead at 80 MB/s takes 0.026 s, before u at the median's 20 MB/s (the best
      // rate, 80 MB/s, would be no bound at all).
      {"a busy fast host beats the prior",
       {{"a", 10, 4}, {"b", 20, 4}, {"c", 30, 4}, {"e", 80, 1}},
       false,
       "e"},
      {"only three hosts known: the unknown one though they are idle",
       {{"a", 10}, {"b", 20}, {"d", 40}},
       false,
       "u"},
      {"no known host has a rate: the unknown one whatever explores",
       {{"a", -1}, {"b", -1}, {"c", -1}, {"d", -1}},
       true,
       "u"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Optimizer optimizer(Settings(), 9, clock.Function());
    NodeManifestList candidates;
    for (const auto& k : c.known) {
      candidates.push_back(Node(k.name));
      Teach(optimizer, candidates.back(), k.rate < 0 ? Failed(State::Timeout) : AtSpeed(1e6), 2);
      if (k.rate > 0) Measure(optimizer, clock, k.name, k.rate * 1e6, k.inFlight * kMiB);
    }
    const auto u = Node("u"), x = Node("x");
    candidates.push_back(u);
    // x is seen and chosen once, as the engine would have, then only its request runs.
    if (c.exploring) {
      optimizer.GetStatistics(*x);
      optimizer.GetLoad().Begin("x", kMiB);
    }
    clock.At(kMeasuredAt);
    NodeSelection selection = Selection(candidates);
    optimizer.GetNode(selection);
    EXPECT_EQ(selection.selectedNode->GetHost(), c.expected);
    EXPECT_EQ(selection.exploration, selection.selectedNode == u);
  }
}

TEST(ExpectedFinishTransferOptimizerTest, AnUnknownHostEarnsItsTurnNowAndThen) {
  // Every known host is busy, so each choice would go to an unknown one if nothing bounded it.
  // Requests are not begun, so none explores and the loads stay as they are.
  FakeClock clock;
  Optimizer optimizer(Settings(), 10, clock.Function());
  NodeManifestList candidates;
  for (const char* name : {"a", "b", "c", "d"}) {
    candidates.push_back(Node(name));
    Teach(optimizer, candidates.back(), AtSpeed(1e6), 2);
    Measure(optimizer, clock, name, 20e6, 4 * kMiB);
  }
  for (const char* name : {"u1", "u2", "u3", "u4"}) candidates.push_back(Node(name));
  std::vector<int> explored;
  for (int i = 0; i < 3 * static_cast<int>(Optimizer::kChoicesPerExploration) + 1; ++i) {
    NodeSelection selection = Selection(candidates);
    optimizer.GetNode(selection);
    if (selection.exploration) explored.push_back(i);
  }
  const int k = static_cast<int>(Optimizer::kChoicesPerExploration);
  EXPECT_EQ(explored, (std::vector<int>{0, k, 2 * k, 3 * k}));
}

TEST(ExpectedFinishTransferOptimizerTest, AHostIsJudgedByItsFirstBytes) {
  // Four known hosts deliver 10 MB/s each, idle. "new" has had one request, which delivered at
  // the given rate (MB/s) and ended (result: its one result) or is still running with 1 MiB to
  // go; negative: one failure and no byte. The next chunk goes to the expected host; "new" goes
  // on with the fixed limits until its second result.
  struct Case {
    const char* name;
    double rate;
    bool result;
    const char* expected;
  };
  const std::vector<Case> kCases = {
      {"slow first result: dropped", 1, true, "known"},
      {"fast first result: chosen again", 100, true, "new"},
      {"slow first bytes, still running: dropped", 1, false, "known"},
      {"fast first bytes, still running: chosen", 100, false, "new"},
      // Still unknown; d would take 0.105 s, new at the prior 10 MB/s as long, which is not
      // sooner: the first hosts are known and idle, so a known one.
      {"one failure and no byte: still unknown", -1, true, "known"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Optimizer optimizer(Settings(), 11, clock.Function());
    NodeManifestList candidates;
    for (const char* name : {"a", "b", "c", "d"}) {
      candidates.push_back(Node(name));
      Teach(optimizer, candidates.back(), AtSpeed(1e6), 2);
      Measure(optimizer, clock, name, 10e6);
    }
    const auto fresh = Node("new");
    candidates.push_back(fresh);
    if (c.rate < 0) {
      Teach(optimizer, fresh, Failed(State::ConnectFailed));
    } else {
      Measure(optimizer, clock, "new", c.rate * 1e6, c.result ? 0 : kMiB);
      if (c.result) Teach(optimizer, fresh, AtSpeed(c.rate * 1e6));
    }
    clock.At(kMeasuredAt);
    NodeSelection selection = Selection(candidates);
    optimizer.GetNode(selection);
    if (std::string(c.expected) == "new") {
      EXPECT_EQ(selection.selectedNode, fresh);
      EXPECT_TRUE(selection.exploration);
      EXPECT_EQ(selection.connectTimeout, 2);
    } else {
      EXPECT_NE(selection.selectedNode, fresh);
      EXPECT_FALSE(selection.exploration);
    }
  }
}

TEST(ExpectedFinishTransferOptimizerTest, ASmallSwarmIsTriedWhole) {
  // Three nodes, as most packages have: the first answers fast before the next choices, yet the
  // other two are tried before it gets a second chunk.
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    FakeClock clock;
    Optimizer optimizer(Settings(), seed, clock.Function());
    const NodeManifestList all = {Node("a"), Node("b"), Node("c")};
    std::set<std::string> tried;
    for (int i = 0; i < 3; ++i) {
      NodeSelection selection = Selection(optimizer.AvailableCandidates(all));
      optimizer.GetNode(selection);
      EXPECT_TRUE(selection.exploration);
      const std::string host = selection.selectedNode->GetHost();
      tried.insert(host);
      if (i == 0) {
        // 100 MB/s, ended, one result: the fastest host there could be.
        Measure(optimizer, clock, host, 100e6);
        optimizer.ReportResult(selection, AtSpeed(100e6));
      } else {
        optimizer.GetLoad().Begin(host, kMiB);
      }
    }
    EXPECT_EQ(tried, (std::set<std::string>{"a", "b", "c"}));
  }
}

TEST(ExpectedFinishTransferOptimizerTest, AnUnknownHostLeftOutIsRetriedWithTheFixedLimits) {
  // Four fast idle hosts keep the unknown one out until it has waited kRetryAfter.
  FakeClock clock;
  Optimizer optimizer(Settings(), 12, clock.Function());
  const auto left = Node("left");
  clock.At(0);
  optimizer.GetStatistics(*left);  // first seen
  NodeManifestList candidates;
  clock.At(500);
  for (const char* name : {"a", "b", "c", "d"}) {
    candidates.push_back(Node(name));
    Teach(optimizer, candidates.back(), AtSpeed(1e6), 2);  // heard from at 0.5 s or 1 s
    Measure(optimizer, clock, name, 50e6);
  }
  candidates.push_back(left);
  struct Step {
    int64_t atMs;
    bool retried;
  };
  const Step kSteps[] = {
      {1000, false}, {20000, false}, {29999, false}, {30000, true}, {30000, false}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(testing::Message() << step.atMs << " ms");
    clock.At(step.atMs);
    NodeSelection selection = Selection(candidates);
    optimizer.GetNode(selection);
    EXPECT_EQ(selection.selectedNode == left, step.retried);
    EXPECT_EQ(selection.exploration, step.retried);
  }
}

TEST(ExpectedFinishTransferOptimizerTest, RetriesHostsLeftAloneOneAtATime) {
  FakeClock clock;
  Optimizer optimizer(Settings(), 4, clock.Function());
  const auto fast = Node("fast"), slow1 = Node("slow1"), slow2 = Node("slow2");
  clock.At(0);
  Teach(optimizer, fast, AtSpeed(10e6), 2);
  Teach(optimizer, slow1, AtSpeed(1e6), 2);
  clock.At(500);
  Teach(optimizer, slow2, AtSpeed(1e6), 2);
  struct Step {
    int64_t atMs;
    const char* expected;
  };
  // slow1 was heard from at 0 s, slow2 at 0.5 s; a retry is due 30 s later, one per second.
  const Step kSteps[] = {
      {0, "fast"},     {10000, "fast"},  {20000, "fast"},  {29999, "fast"},  {30000, "slow1"},
      {30000, "fast"}, {30500, "fast"},  {31000, "slow2"}, {31000, "fast"},  {45000, "fast"},
      {59999, "fast"}, {60000, "slow1"}, {60999, "fast"},  {61000, "slow2"}, {61000, "fast"},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(testing::Message() << step.atMs << " ms");
    clock.At(step.atMs);
    NodeSelection selection = Selection({fast, slow1, slow2});
    optimizer.GetNode(selection);
    EXPECT_EQ(selection.selectedNode->GetHost(), step.expected);
    EXPECT_FALSE(selection.exploration);
  }
}

TEST(ExpectedFinishTransferOptimizerTest, SameSeedSameChoices) {
  const NodeManifestList nodes = {Node("a"), Node("b"), Node("c"), Node("d")};
  // Unexplored idle hosts tie, so every choice is a draw.
  auto run = [&](uint32_t seed) {
    Optimizer optimizer(Settings(), seed);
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
  const std::string choices = run(7);
  for (const char* host : {"a", "b", "c", "d"}) EXPECT_NE(choices.find(host), std::string::npos);
}

TEST(ExpectedFinishTransferOptimizerTest, OneCandidateGetsTheAdaptiveLimits) {
  Optimizer optimizer(Settings(), 5);
  const auto unexplored = Node("new");
  NodeSelection selection = Selection({unexplored});
  optimizer.GetNode(selection);
  EXPECT_EQ(selection.selectedNode, unexplored);
  EXPECT_FALSE(selection.exploration);
  EXPECT_TRUE(selection.timeoutsCanGrow);
  EXPECT_EQ(selection.connectTimeout, 3);
  EXPECT_EQ(selection.timeout, 1755);
  EXPECT_EQ(selection.lowSpeedLimit, 597);

  NodeSelection empty = Selection({});
  try {
    optimizer.GetNode(empty);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "TransferOptimizer::GetNode received empty nodelist");
  }
  NodeSelection withNull = Selection({unexplored, nullptr});
  EXPECT_THROW(optimizer.GetNode(withNull), std::invalid_argument);
  // Results are kept per host for this chooser, apart from the node's own statistics.
  optimizer.ReportResult(selection, AtSpeed(1000));
  EXPECT_EQ(optimizer.GetStatistics(*Node("new"))->TakeDeltas().numRequests, 1u);
  EXPECT_EQ(unexplored->GetStatistics()->TakeDeltas().numRequests, 0u);
}

}  // namespace
}  // namespace kiv
