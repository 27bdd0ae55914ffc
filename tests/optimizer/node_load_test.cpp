// The node-load record: requests and bytes in flight per host, the delivered rate over the busy
// time of a sliding window, the idle rate, the best rate per request, and concurrent use.
#include "kiv/optimizer/node_load.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "optimizer/chooser_test_support.h"

namespace kiv {
namespace {

using std::chrono::milliseconds;
using test::FakeClock;

// One step of a script on host "h" with a window of 2 s: at atMs, a request begins expecting a
// bytes, a bytes arrive, a request ends (expected a, received b), or the record is checked.
enum class Op { kBegin, kDeliver, kEnd, kCheck };
struct Step {
  int64_t atMs;
  Op op;
  uint64_t a = 0;
  uint64_t b = 0;
  // For kCheck: the requests (a), bytes in flight (b) and rate expected.
  double rate = 0.0;
};

// n deliveries of bytes each, every 100 ms from fromMs + 100 to fromMs + 100 n.
std::vector<Step> Every100Ms(int64_t fromMs, int n, uint64_t bytes) {
  std::vector<Step> steps;
  for (int i = 1; i <= n; ++i) steps.push_back({fromMs + 100 * i, Op::kDeliver, bytes});
  return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void RunScript(NodeLoad& load, FakeClock& clock, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    clock.At(step.atMs);
    switch (step.op) {
      case Op::kBegin:
        load.Begin("h", step.a);
        break;
      case Op::kDeliver:
        load.Deliver("h", step.a);
        break;
      case Op::kEnd:
        load.End("h", step.a, step.b);
        break;
      case Op::kCheck: {
        SCOPED_TRACE(testing::Message() << "check at " << step.atMs << " ms");
        const NodeLoad::HostLoad got = load.Get("h");
        EXPECT_EQ(got.requests, step.a);
        EXPECT_EQ(got.bytesInFlight, step.b);
        EXPECT_DOUBLE_EQ(got.rate, step.rate);
        break;
      }
    }
  }
}

TEST(NodeLoadTest, RateIsDeliveredBytesOverBusyTimeInTheWindow) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> kCases = {
      {"no byte yet: 0",
       {{0, Op::kCheck, 0, 0, 0.0}, {0, Op::kBegin, 1000}, {500, Op::kCheck, 1, 1000, 0.0}}},
      {"steady delivery", Join({{{0, Op::kBegin, 10000000}},
                                Every100Ms(0, 10, 100000),
                                {{1000, Op::kCheck, 1, 9000000, 1e6}}})},
      // 5 MB/s in the first second, then 1 MB/s: at 3 s only (1 s, 3 s] counts (a delivery at
      // exactly 1 s is out); the total would say 2.33 MB/s.
      {"the window slides", Join({{{0, Op::kBegin, 100000000}},
                                  Every100Ms(0, 10, 500000),
                                  Every100Ms(1000, 20, 100000),
                                  {{3000, Op::kCheck, 1, 93000000, 1e6}}})},
      // Busy 0-0.5 s and 1.5-1.7 s: 700 kB in 0.7 s of busy time, though 1.7 s passed.
      {"idle time does not count",
       Join({{{0, Op::kBegin, 1000000}},
             Every100Ms(0, 5, 100000),
             {{500, Op::kEnd, 1000000, 500000}, {1500, Op::kBegin, 1000000}},
             Every100Ms(1500, 2, 100000),
             {{1700, Op::kCheck, 1, 800000, 1e6}}})},
      {"an idle host keeps its last rate", Join({{{0, Op::kBegin, 1000000}},
                                                 Every100Ms(0, 5, 200000),
                                                 {{500, Op::kEnd, 1000000, 1000000},
                                                  {500, Op::kCheck, 0, 0, 2e6},
                                                  {1999, Op::kCheck, 0, 0, 2e6},
                                                  // The window's last 50 ms of busy time
                                                  // against its last 200 kB: 4 MB/s.
                                                  {2450, Op::kCheck, 0, 0, 2e6},
                                                  {60000, Op::kCheck, 0, 0, 2e6}}})},
      // Still busy but silent: the bytes leave the window and the busy time stays.
      {"a stalled host falls to 0",
       Join({{{0, Op::kBegin, 1000000}},
             Every100Ms(0, 5, 100000),
             {{1500, Op::kCheck, 1, 500000, 500000.0 / 1.5}, {2600, Op::kCheck, 1, 500000, 0.0}}})},
      // After a pause, the window holds the end of the old busy period and the new one.
      {"a new request after a pause",
       Join({{{0, Op::kBegin, 1000000}},
             Every100Ms(0, 10, 100000),
             {{1000, Op::kEnd, 1000000, 1000000}, {2500, Op::kBegin, 1000000}},
             Every100Ms(2500, 4, 300000),
             // (0.9 s, 2.9 s]: 100 kB and 1.2 MB over 0.1 s and 0.4 s of busy time.
             {{2900, Op::kCheck, 1, 0, 2.6e6},
              {3000, Op::kDeliver, 300000},
              {3000, Op::kCheck, 1, 0, 3e6}}})},
      // Blocks 10 ms apart share a record (the grain is 2 s / 64): none is lost.
      {"close blocks are summed",
       {{0, Op::kBegin, 1000000},
        {10, Op::kDeliver, 1000},
        {20, Op::kDeliver, 2000},
        {30, Op::kDeliver, 3000},
        {1000, Op::kCheck, 1, 994000, 6000.0},
        // ... and leave the window together.
        {1500, Op::kDeliver, 1000},
        {2100, Op::kCheck, 1, 993000, 500.0}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    NodeLoad load(milliseconds(2000), clock.Function());
    RunScript(load, clock, c.steps);
  }
}

TEST(NodeLoadTest, RequestsAndBytesInFlightAreCounted) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> kCases = {
      {"two requests on one host",
       {{0, Op::kBegin, 1000},
        {0, Op::kBegin, 3000},
        {0, Op::kCheck, 2, 4000, 0.0},
        {100, Op::kDeliver, 500},
        {100, Op::kCheck, 2, 3500, 5000.0},
        // Half of the first request arrived: its other 500 bytes leave with it.
        {100, Op::kEnd, 1000, 500},
        {100, Op::kCheck, 1, 3000, 5000.0},
        {100, Op::kEnd, 3000, 0},
        {100, Op::kCheck, 0, 0, 5000.0}}},
      {"more delivered than expected does not wrap",
       {{0, Op::kBegin, 100}, {100, Op::kDeliver, 300}, {100, Op::kCheck, 1, 0, 3000.0}}},
      {"an end without a begin is ignored",
       {{0, Op::kEnd, 100, 0},
        {0, Op::kBegin, 100},
        {0, Op::kEnd, 100, 0},
        {0, Op::kEnd, 100, 0},
        {0, Op::kCheck, 0, 0, 0.0},
        {0, Op::kBegin, 50},
        {0, Op::kCheck, 1, 50, 0.0}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    NodeLoad load(milliseconds(2000), clock.Function());
    RunScript(load, clock, c.steps);
  }
}

TEST(NodeLoadTest, HostsAreApartAndBestRatePerRequestUsesRecentDeliveriesOnly) {
  FakeClock clock;
  NodeLoad load(milliseconds(2000), clock.Function());
  EXPECT_EQ(load.BestRatePerRequest(), 0.0);
  // c: 10 MB/s long ago; it keeps that rate, but has not delivered within the window.
  clock.At(0);
  load.Begin("c", 1000000);
  clock.At(100);
  load.Deliver("c", 1000000);
  load.End("c", 1000000, 1000000);
  // a: 4 MB/s over two requests; b: 3 MB/s over one.
  clock.At(5000);
  load.Begin("a", 10000000);
  load.Begin("a", 10000000);
  load.Begin("b", 10000000);
  clock.At(5100);
  load.Deliver("a", 400000);
  load.Deliver("b", 300000);
  EXPECT_DOUBLE_EQ(load.Get("a").rate, 4e6);
  EXPECT_DOUBLE_EQ(load.Get("b").rate, 3e6);
  EXPECT_DOUBLE_EQ(load.Get("c").rate, 1e7);
  EXPECT_EQ(load.Get("a").requests, 2u);
  EXPECT_EQ(load.Get("unknown").requests, 0u);
  EXPECT_DOUBLE_EQ(load.BestRatePerRequest(), 3e6);
  // b goes idle: a new request there would get all 3 MB/s, still the best.
  load.End("b", 10000000, 300000);
  EXPECT_DOUBLE_EQ(load.BestRatePerRequest(), 3e6);
  // Once the window holds no delivery of any host, there is no best rate.
  clock.At(7100);
  EXPECT_EQ(load.BestRatePerRequest(), 0.0);
  EXPECT_EQ(load.Get("a").rate, 0.0);
}

TEST(NodeLoadTest, ConcurrentRequestsLeaveConsistentCounts) {
  NodeLoad load;
  const int kThreads = 4, kRequests = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string host = "host" + std::to_string(t % 2);
      for (int i = 0; i < kRequests; ++i) {
        load.Begin(host, 4000);
        for (int block = 0; block < 4; ++block) load.Deliver(host, 1000);
        load.Get(host);
        load.BestRatePerRequest();
        load.End(host, 4000, 4000);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const char* host : {"host0", "host1"}) {
    EXPECT_EQ(load.Get(host).requests, 0u);
    EXPECT_EQ(load.Get(host).bytesInFlight, 0u);
  }
}

}  // namespace
}  // namespace kiv
