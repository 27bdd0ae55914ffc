// Node statistics: counters by result kind, deltas, the speed distributions and their output
// records, and concurrent recording.
#include "kiv/optimizer/node_statistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <cmath>
#include <thread>
#include <tuple>
#include <vector>

#include "kiv/http/request.h"
#include "kiv/optimizer/exponential_normal_node_statistics.h"
#include "kiv/optimizer/normal_node_statistics.h"

namespace kiv {
namespace {

using http::RequestResult;
using http::State;

// Builds a result with the given state and byte count, plus request and first-byte times in ms;
// the first-byte time defaults to 0, which the statistics count as 1 ms.
RequestResult Result(State state, uint64_t bytes, uint32_t requestMs, uint32_t firstByteMs = 0) {
  RequestResult result(state, bytes);
  result.requestTimeMs = requestMs;
  result.firstByteTimeMs = firstByteMs;
  return result;
}

// Records one result of each state, with 500 bytes and zero times, and checks which counters rise.
// A row with numErrors 0 is a success, so its bytes and time also count as success bytes and
// success time.
TEST(NodeStatisticsTest, CountersByResultKind) {
  struct Case {
    State state;
    uint32_t numErrors;
    uint32_t connect, server, reset, mismatch, timeout;
  };
  // Only ConnectFailed, HttpServerError, ConnectionReset, DataMismatch and Timeout have a counter
  // of their own. Cancelled, Idle and Superseded count as no error, like Success.
  const Case kCases[] = {
      {State::Success, 0, 0, 0, 0, 0, 0},
      {State::Cancelled, 0, 0, 0, 0, 0, 0},
      {State::Idle, 0, 0, 0, 0, 0, 0},
      {State::BadUrl, 1, 0, 0, 0, 0, 0},
      {State::ResolveFailed, 1, 0, 0, 0, 0, 0},
      {State::ConnectFailed, 1, 1, 0, 0, 0, 0},
      {State::HttpClientError, 1, 0, 0, 0, 0, 0},
      {State::HttpServerError, 1, 0, 1, 0, 0, 0},
      {State::ConnectionReset, 1, 0, 0, 1, 0, 0},
      {State::WriteFailed, 1, 0, 0, 0, 0, 0},
      {State::DataMismatch, 1, 0, 0, 0, 1, 0},
      {State::Timeout, 1, 0, 0, 0, 0, 1},
      {State::OutOfMemory, 1, 0, 0, 0, 0, 0},
      {State::OtherError, 1, 0, 0, 0, 0, 0},
      // Cut for being slower than another node: the speed it reached counts.
      {State::Superseded, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(http::ToString(c.state));
    NodeStatistics statistics;
    statistics.Record(Result(c.state, 500, 0, 0));
    const auto d = statistics.TakeDeltas();
    const bool success = c.numErrors == 0;
    EXPECT_EQ(d.numRequests, 1u);
    EXPECT_EQ(d.numErrors, c.numErrors);
    EXPECT_EQ(d.bytes, 500u);
    EXPECT_EQ(d.successBytes, success ? 500u : 0u);
    // Zero times count as 1 ms.
    EXPECT_EQ(d.firstByteTime, 1u);
    EXPECT_EQ(d.requestTime, 1u);
    EXPECT_EQ(d.successTime, success ? 1u : 0u);
    EXPECT_EQ(d.numConnectFailures, c.connect);
    EXPECT_EQ(d.numHttpServerErrors, c.server);
    EXPECT_EQ(d.numConnectionsReset, c.reset);
    EXPECT_EQ(d.numDataMismatches, c.mismatch);
    EXPECT_EQ(d.numRequestTimeouts, c.timeout);
    // A success samples 500 bytes over 0 ms taken as 1 ms: 500 / 0.001 s = 500000 B/s. Every error
    // samples speed 0.
    EXPECT_EQ(NodeStatistics::SampleSpeed(Result(c.state, 500, 0)), success ? 500000.0 : 0.0);
  }
}

TEST(NodeStatisticsTest, DeltasRebaseAndSaveShowsTotals) {
  NodeStatistics statistics;
  statistics.Record(Result(State::Success, 1000, 250, 40));
  statistics.Record(Result(State::Success, 3000, 250, 60));
  statistics.Record(Result(State::Timeout, 7, 5000, 0));
  auto d = statistics.TakeDeltas();
  EXPECT_EQ(d.numRequests, 3u);
  EXPECT_EQ(d.numErrors, 1u);
  EXPECT_EQ(d.bytes, 4007u);
  EXPECT_EQ(d.successBytes, 4000u);
  // The first-byte times 40 + 60 + 0 sum to 101, because the timeout's 0 ms counts as 1.
  EXPECT_EQ(d.firstByteTime, 101u);
  // All three requests count: 250 + 250 + 5000 = 5500 ms. Success time keeps only the two
  // successes, 500 ms.
  EXPECT_EQ(d.requestTime, 5500u);
  EXPECT_EQ(d.successTime, 500u);

  // A second take right after the first finds nothing, since taking the deltas rebases them on the
  // current totals.
  d = statistics.TakeDeltas();
  EXPECT_EQ(d.numRequests, 0u);
  EXPECT_EQ(d.bytes, 0u);
  EXPECT_EQ(d.requestTime, 0u);

  statistics.Record(Result(State::ConnectFailed, 0, 10));
  d = statistics.TakeDeltas();
  EXPECT_EQ(d.numRequests, 1u);
  EXPECT_EQ(d.numConnectFailures, 1u);

  // Totals survive the deltas: 4000 bytes in 0.5 s of successful requests.
  boost::property_tree::ptree record;
  statistics.Save(record);
  // Save reports totals, not deltas. There are 4 requests: the 3 earlier ones plus the connect
  // failure. There are 2 errors: the timeout and the connect failure.
  EXPECT_EQ(record.get<std::string>("Requests"), "4");
  EXPECT_EQ(record.get<std::string>("Errors"), "2");
  EXPECT_EQ(record.get<std::string>("Bytes"), "4007");
  // 4000 success bytes over 500 ms of success time gives 8000 B/s.
  EXPECT_EQ(record.get<std::string>("Average Request Speed"), "8000");
  // The plain statistics have no distribution, so Save writes no deviation field.
  EXPECT_EQ(record.count("Standard Deviation"), 0u);
}

TEST(NodeStatisticsTest, ExponentialStatisticsFromThePrototype) {
  ExponentialNormalNodeStatistics prototype(0.3);
  prototype.Record(Result(State::Success, 1, 1));  // the prototype's counters are not copied
  ExponentialNormalNodeStatistics fresh(0.3);
  // The copy keeps alpha 0.3 and starts with a count of 0, because it copies a statistics object
  // that holds no samples.
  ExponentialNormalNodeStatistics statistics(fresh);
  EXPECT_EQ(statistics.GetAlpha(), 0.3);
  EXPECT_EQ(statistics.GetCount(), 0u);

  const double s = 2000.0;  // 1000 bytes in 500 ms
  statistics.Record(Result(State::Success, 1000, 500));
  // The smoothed mean starts at 0. The first sample s gives mean 0.3 s and variance 0.3 × 0.7 s² =
  // 0.21 s².
  auto [mean, variance] = statistics.GetDistribution();
  EXPECT_EQ(statistics.GetCount(), 1u);
  EXPECT_DOUBLE_EQ(mean, 0.3 * s);
  EXPECT_DOUBLE_EQ(variance, 0.21 * s * s);

  // An error is a sample of speed 0 and pulls the mean down by the same rule.
  statistics.Record(Result(State::Timeout, 1000, 500));
  // The zero sample moves the mean by (1 − α): 0.7 × 0.3 s. The variance becomes (1 − α)(var +
  // α·d²), where d is the distance of the sample from the old mean, 0.3 s.
  std::tie(mean, variance) = statistics.GetDistribution();
  EXPECT_EQ(statistics.GetCount(), 2u);
  EXPECT_DOUBLE_EQ(mean, 0.7 * 0.3 * s);
  EXPECT_DOUBLE_EQ(variance, 0.7 * (0.21 * s * s + 0.3 * (0.3 * s) * (0.3 * s)));

  // A copy starts with fresh counters but the learnt distribution.
  ExponentialNormalNodeStatistics copy(statistics);
  EXPECT_EQ(copy.GetCount(), 2u);
  EXPECT_EQ(copy.GetDistribution(), statistics.GetDistribution());
  EXPECT_EQ(copy.TakeDeltas().numRequests, 0u);
  EXPECT_EQ(statistics.TakeDeltas().numRequests, 2u);

  boost::property_tree::ptree record;
  statistics.Save(record);
  // Save writes the mean and the square root of the variance, each cut to an integer.
  EXPECT_EQ(record.get<uint64_t>("Average Request Speed"), static_cast<uint64_t>(0.7 * 0.3 * s));
  EXPECT_EQ(record.get<uint64_t>("Standard Deviation"), static_cast<uint64_t>(std::sqrt(variance)));
}

TEST(NodeStatisticsTest, NormalStatisticsWeighErrorsByHistory) {
  NormalNodeStatistics statistics;
  // Before any sample, the distribution is mean 0 with variance 1.
  EXPECT_EQ(statistics.GetDistribution(), std::make_pair(0.0, 1.0));
  // 100 bytes in 100 ms is 1000 B/s, so 25 equal samples leave variance 0.
  for (int i = 0; i < 25; ++i) statistics.Record(Result(State::Success, 100, 100));  // 1000 B/s
  auto [mean, variance] = statistics.GetDistribution();
  EXPECT_DOUBLE_EQ(mean, 1000.0);
  EXPECT_DOUBLE_EQ(variance, 0.0);

  // With 25 samples an error enters 25 / 10 + 1 = 3 zero-speed samples.
  statistics.Record(Result(State::ConnectFailed, 0, 100));
  // The 25 samples plus 3 error zeros make 28 samples. 25 / 10 uses integer division, giving 2,
  // plus 1.
  EXPECT_EQ(statistics.GetCount(), 28u);
  std::tie(mean, variance) = statistics.GetDistribution();
  EXPECT_DOUBLE_EQ(mean, 25000.0 / 28);
  // Sum of squared deviations of 25 x 1000 and 3 x 0 over n - 1.
  const double m = 25000.0 / 28;
  EXPECT_NEAR(variance, (25 * (1000 - m) * (1000 - m) + 3 * m * m) / 27, 1e-6);
  // Requests count 26, not 28: the zero samples an error adds do not count as requests.
  EXPECT_EQ(statistics.TakeDeltas().numRequests, 26u);

  boost::property_tree::ptree record;
  statistics.Save(record);
  EXPECT_EQ(record.get<uint64_t>("Average Request Speed"), static_cast<uint64_t>(m));
  EXPECT_EQ(record.get<uint64_t>("Standard Deviation"), static_cast<uint64_t>(std::sqrt(variance)));
}

// Each writer t makes a timeout wherever i % 4 equals t % 4, which is one result in four. Over all
// writers that gives 40000 results, of which 10000 are timeouts.
TEST(NodeStatisticsTest, ConcurrentRecordLosesNoCount) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  ExponentialNormalNodeStatistics statistics(0.3);
  NodeStatisticsDeltas taken;
  std::atomic<bool> done{false};
  // The analytics thread takes deltas while requests are being recorded.
  std::thread reader([&] {
    while (!done.load()) {
      const auto d = statistics.TakeDeltas();
      taken.numRequests += d.numRequests;
      taken.numErrors += d.numErrors;
      taken.bytes += d.bytes;
      taken.requestTime += d.requestTime;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        statistics.Record(Result(i % 4 == t % 4 ? State::Timeout : State::Success, 3, 2));
      }
    });
  }
  for (auto& w : writers) w.join();
  // done is set only after every writer has joined, so the reader's last loops and the final take
  // below hold all that is left. Joining the reader before reading taken means no other thread
  // still writes it.
  done = true;
  reader.join();
  const auto rest = statistics.TakeDeltas();
  EXPECT_EQ(taken.numRequests + rest.numRequests, uint32_t{kThreads * kPerThread});
  EXPECT_EQ(taken.numErrors + rest.numErrors, uint32_t{kThreads * kPerThread / 4});
  EXPECT_EQ(taken.bytes + rest.bytes, uint64_t{3} * kThreads * kPerThread);
  // Each result adds 2 ms of request time, giving 80000 ms in all.
  EXPECT_EQ(taken.requestTime + rest.requestTime, uint32_t{2} * kThreads * kPerThread);
  EXPECT_EQ(statistics.GetCount(), uint32_t{kThreads * kPerThread});
}

}  // namespace
}  // namespace kiv
