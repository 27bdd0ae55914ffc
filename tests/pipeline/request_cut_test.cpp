// The stall and lag cuts of a running chunk request, with the times given exactly: a healthy
// request is never cut, a silent one is cut after the stall time, and a slow one only when
// another node with room offers far more, for a while (the shorter the further behind), after
// the request's first quarter-second.
#include "kiv/pipeline/request_cut.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv {
namespace {

using namespace std::chrono_literals;
using Clock = RequestCut::Clock;

struct Step {
  std::chrono::milliseconds at;  // since the request started
  uint64_t received;             // bytes so far
  double alternative;            // bytes per second another node with room offers
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // The step at which the request is cut (index into steps), -1 for never, and how the reason
  // begins.
  int cutAt;
  const char* reason;
};

TEST(RequestCutTest, CutsOnlyStalledOrLaggingRequests) {
  RequestCut::Limits limits;
  limits.stall = 3000ms;
  limits.lagFactor = 4;
  limits.lag = 1000ms;
  const Case cases[] = {
      {"a healthy request, however long, next to a faster node",
       {{500ms, 1'000'000, 4e6}, {1500ms, 3'000'000, 4e6}, {2500ms, 5'000'000, 4e6},
        {3500ms, 7'000'000, 4e6}},
       -1, ""},
      {"silence from the start is a stall",
       {{1000ms, 0, 0}, {2999ms, 0, 0}, {3000ms, 0, 0}}, 2, "no byte for 3 s"},
      {"silence after some bytes counts from the last byte",
       {{1000ms, 500, 0}, {3500ms, 500, 0}, {4000ms, 500, 0}}, 2, "no byte for 3 s"},
      {"bytes keep arriving slowly: no stall, and no lag without a better node",
       {{1000ms, 100, 0}, {2000ms, 200, 0}, {3000ms, 300, 0}, {4000ms, 400, 0}}, -1, ""},
      {"a request's first quarter-second is not judged",
       {{100ms, 0, 1e6}, {249ms, 1'000, 1e6}}, -1, ""},
      {"a dribble next to a free fast node: cut soon after the first quarter-second",
       {{200ms, 4'000, 1e6}, {300ms, 6'000, 1e6}, {350ms, 7'000, 1e6}, {400ms, 8'000, 1e6}},
       3, "running at 20 kB/s while another node offers 1000 kB/s"},
      {"a slow node's chunk at a download's end gives way within half a second",
       {{250ms, 425'000, 40e6}, {300ms, 510'000, 40e6}, {450ms, 765'000, 40e6}},
       2, "running at 1700 kB/s while another node offers 40000 kB/s"},
      {"near the threshold, the lag must last most of its time",
       {{1000ms, 200'000, 1e6}, {1500ms, 300'000, 1e6}, {1900ms, 380'000, 1e6},
        {2000ms, 400'000, 1e6}},
       2, "running at 200 kB/s while another node offers 1000 kB/s"},
      {"the lag must last: a faster moment starts it over",
       {{1000ms, 200'000, 1e6}, {1600ms, 900'000, 1e6}, {2000ms, 920'000, 1e6},
        {2500ms, 940'000, 1e6}},
       -1, ""},
      {"a quarter of the alternative is not yet lagging",
       {{1000ms, 250'000, 1e6}, {2000ms, 500'000, 1e6}, {3000ms, 750'000, 1e6}}, -1, ""},
      {"the alternative goes away (its node filled up): no cut",
       {{1000ms, 10'000, 1e6}, {1500ms, 15'000, 0}, {2100ms, 21'000, 0}}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{};
    RequestCut cut(limits, start);
    int cutAt = -1;
    std::string reason;
    for (size_t i = 0; i < c.steps.size() && cutAt < 0; ++i) {
      const Step& s = c.steps[i];
      reason = cut.Check(start + s.at, s.received, s.alternative);
      if (!reason.empty()) cutAt = static_cast<int>(i);
    }
    EXPECT_EQ(c.cutAt, cutAt);
    EXPECT_EQ(c.reason, reason);
  }
}

TEST(RequestCutTest, ZeroLimitsTurnTheCutsOff) {
  RequestCut::Limits off;
  off.stall = 0ms;
  off.lagFactor = 0;
  RequestCut cut(off, Clock::time_point{});
  EXPECT_EQ("", cut.Check(Clock::time_point{} + 3600s, 0, 1e9));
  EXPECT_EQ("", cut.Check(Clock::time_point{} + 7200s, 1, 1e9));
}

}  // namespace
}  // namespace kiv
