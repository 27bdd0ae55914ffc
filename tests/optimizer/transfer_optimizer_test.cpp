// What every node chooser shares: the filter of the candidates a request may go to now, and the
// choice of the chooser by its name in the settings.
#include "kiv/optimizer/transfer_optimizer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/optimizer/expected_finish_transfer_optimizer.h"
#include "kiv/optimizer/proportional_gambling_transfer_optimizer.h"
#include "kiv/optimizer/transfer_optimizer_factory.h"
#include "optimizer/chooser_test_support.h"

namespace kiv {
namespace {

using test::AtSpeed;
using test::Node;
using test::Teach;

const char* const kChoosers[] = {"proportional-gambling", "expected-finish"};

TEST(TransferOptimizerTest, AvailableCandidatesKeepBusyAndBusyUnexploredHostsOut) {
  struct HostState {
    const char* host;
    int results;
    int inFlight;
  };
  struct Case {
    const char* name;
    int32_t perNode;
    std::vector<HostState> hosts;
    std::string available;  // the hosts' names, in order
  };
  const std::vector<Case> kCases = {
      {"below the limit per node, in order", 3, {{"a", 2, 0}, {"b", 5, 2}, {"c", 2, 3}}, "ab"},
      {"unexplored only while idle",
       3,
       {{"a", 0, 0}, {"b", 1, 1}, {"c", 0, 1}, {"d", 2, 1}, {"e", 1, 0}},
       "ade"},
      {"every candidate busy: none", 3, {{"a", 2, 3}, {"b", 0, 1}, {"c", 1, 4}}, ""},
      {"one per node", 1, {{"a", 2, 1}, {"b", 2, 0}}, "b"},
      {"no limit per node", 0, {{"a", 2, 10}, {"b", 0, 1}, {"c", 1, 0}}, "ac"},
  };
  for (const char* chooser : kChoosers) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message() << chooser << ": " << c.name);
      EngineSettings settings(4);
      settings.optimizer = chooser;
      settings.requestsPerNode = c.perNode;
      const auto optimizer = MakeTransferOptimizer(settings, 1);
      NodeManifestList candidates;
      for (const auto& state : c.hosts) {
        candidates.push_back(Node(state.host));
        Teach(*optimizer, candidates.back(), AtSpeed(1e6), state.results);
        for (int i = 0; i < state.inFlight; ++i) optimizer->GetLoad().Begin(state.host, 1000);
      }
      std::string available;
      for (const auto& node : optimizer->AvailableCandidates(candidates)) {
        available += node->GetHost();
      }
      EXPECT_EQ(available, c.available);
    }
  }
}

TEST(TransferOptimizerTest, TheSettingNamesTheChooser) {
  EngineSettings settings(4);
  EXPECT_EQ(settings.optimizer, "proportional-gambling");
  EXPECT_NE(dynamic_cast<ProportionalGamblingTransferOptimizer*>(
                MakeTransferOptimizer(settings, 1).get()),
            nullptr);
  settings.optimizer = "expected-finish";
  EXPECT_NE(
      dynamic_cast<ExpectedFinishTransferOptimizer*>(MakeTransferOptimizer(settings, 1).get()),
      nullptr);
  for (const char* bad : {"", "Expected-Finish", "fastest"}) {
    SCOPED_TRACE(bad);
    settings.optimizer = bad;
    try {
      MakeTransferOptimizer(settings, 1);
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("unknown optimizer \"") + bad +
                                           "\": expected \"proportional-gambling\" or "
                                           "\"expected-finish\"");
    }
  }
}

}  // namespace
}  // namespace kiv
