// The expected-finish chooser: the node that finishes a chunk first given the bytes ahead of it,
// unexplored hosts once each, spaced retries of hosts left alone, repeatable draws, and the
// limits of a single candidate.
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
    // A host's first result makes it idle but still unexplored: it is next, being the least
    // busy of them even among all candidates.
    clock.At(100);
    optimizer.GetLoad().End(running[1].selectedNode->GetHost(), kMiB, kMiB);
    optimizer.ReportResult(running[1], AtSpeed(1e6));
    NodeSelection again = Selection(all);
    optimizer.GetNode(again);
    EXPECT_EQ(again.selectedNode, running[1].selectedNode);
    EXPECT_TRUE(again.exploration);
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
