// Chunk requests against misbehaving nodes on 127.0.0.1: the chunk still completes from a
// healthy node and the bad node is blamed, in its statistics and by the chooser; attempts rotate
// through distinct nodes within their budgets, free retries included; and when every node fails,
// the workflow stops with the transfer error of the failure.
#include "kiv/pipeline/optimized_request_chunk_work.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kiv/file/shared_file.h"
#include "kiv/optimizer/proportional_gambling_transfer_optimizer.h"
#include "kiv/pipeline/checksum_status_data.h"
#include "kiv/pipeline/http_transfer_status_data.h"
#include "kiv/pipeline/retryable_transfer_chunk_work.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/pipeline/transfer_single_chunk_work.h"
#include "kiv/pipeline/transfer_single_file_work.h"
#include "pipeline/chunk_pipeline_harness.h"
#include "support/test_node_server.h"

namespace kiv::pipeline_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kChunk = 32 * 1024;
const std::string kFile = "data/map.bin";
const std::string kServed = "/packages/P1/42/7/data/map.bin";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How a node misbehaves: a fault of the test server, or a file it serves differently.
struct BadNode {
  const char* name;
  std::function<void(test::TestNodeServer&, const std::string& content)> setUp;
};

const BadNode kCorrupt{"corrupt", [](test::TestNodeServer& s, const std::string& content) {
                         s.AddFile(kServed, content);
                         test::Fault f;
                         f.corruptAt = 100;
                         s.SetFault(kServed, f);
                       }};
// A node whose copy is cut short answers a well-formed 206 with too few bytes.
const BadNode kShort{"short", [](test::TestNodeServer& s, const std::string& content) {
                       s.AddFile(kServed, content.substr(0, content.size() - kChunk / 2));
                     }};
const BadNode kIgnoresRange{"200 for range", [](test::TestNodeServer& s, const std::string& c) {
                              s.AddFile(kServed, c);
                              test::Fault f;
                              f.ignoreRange = true;
                              s.SetFault(kServed, f);
                            }};
const BadNode kNotFound{"404", [](test::TestNodeServer&, const std::string&) {}};
const BadNode kUnavailable{"503", [](test::TestNodeServer& s, const std::string& c) {
                             s.AddFile(kServed, c);
                             test::Fault f;
                             f.status = 503;
                             s.SetFault(kServed, f);
                           }};
const BadNode kReset{"reset", [](test::TestNodeServer& s, const std::string& c) {
                       s.AddFile(kServed, c);
                       test::Fault f;
                       f.resetAfterBytes = 1000;
                       s.SetFault(kServed, f);
                     }};
const BadNode kStalled{"stalled", [](test::TestNodeServer& s, const std::string& c) {
                         s.AddFile(kServed, c);
                         test::Fault f;
                         f.stall = 20s;
                         s.SetFault(kServed, f);
                       }};

// One chunk of a file allocated in a fresh folder, fetched by a TransferSingleChunkWork.
class ChunkRig {
 public:
  ChunkRig(Engine& engine, const std::string& content, uint32_t chunkIndex)
      : engine_(engine), content_(content) {
    folder_ = fs::temp_directory_path() /
              ("kiv-chunk-rig-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    engine.SetDestination(folder_);
    fileData_ = std::make_shared<TransferSharedFileData>(kFile, content.size());
    auto file = engine.filesystem.OpenSharedFile(folder_, kFile, file::OpenMode::OpenOrCreate, true,
                                                 0, content.size() - 1);
    file->Allocate(content.size());
    fileData_->SetSharedFile(file);
    lower_ = uint64_t{chunkIndex} * kChunk;
    upper_ = std::min<uint64_t>(lower_ + kChunk, content.size()) - 1;
  }
  ~ChunkRig() {
    fileData_->SetSharedFile(nullptr);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  std::shared_ptr<TransferSingleChunkWork> NewWork() {
    return std::make_shared<TransferSingleChunkWork>(
        engine_.wi, fileData_, lower_, upper_,
        file::Crc32(content_.data() + lower_, upper_ - lower_ + 1));
  }
  std::string OnDisk() const {
    fileData_->SetSharedFile(nullptr);
    return ReadFile(folder_ / kFile).substr(lower_, upper_ - lower_ + 1);
  }
  std::string Expected() const { return content_.substr(lower_, upper_ - lower_ + 1); }
  std::string Range() const {
    return "bytes=" + std::to_string(lower_) + "-" + std::to_string(upper_);
  }

 private:
  static inline int counter_ = 0;
  Engine& engine_;
  const std::string content_;
  fs::path folder_;
  std::shared_ptr<TransferSharedFileData> fileData_;
  uint64_t lower_ = 0;
  uint64_t upper_ = 0;
};

NodeStatisticsDeltas Totals(const std::shared_ptr<NodeManifest>& node) {
  return node->GetStatistics()->TakeDeltas();
}

TEST(OptimizedRequestChunkWorkTest, ABadNodeIsBlamedAndTheChunkCompletesFromAHealthyOne) {
  struct Case {
    BadNode bad;
    uint32_t chunks;      // chunks of the file
    uint32_t chunkIndex;  // the chunk fetched
    // What the bad node's own statistics show for its one request.
    uint32_t errors;
    uint32_t dataMismatches;
    uint32_t serverErrors;
    uint32_t timeouts;
    uint32_t badNodeMask;  // nodes blamed by the chunk's check
    http::State told;      // the one result the chooser learnt of the bad node
  };
  using http::State;
  const Case cases[] = {
      // A well-formed 206 whose bytes fail the check: the node's data mismatch, once.
      {kCorrupt, 2, 1, 1, 1, 0, 0, 1, State::DataMismatch},
      {kShort, 2, 1, 1, 1, 0, 0, 0, State::DataMismatch},
      // Too many bytes: the whole file arrives for the first of two chunks.
      {kIgnoresRange, 2, 0, 1, 1, 0, 0, 0, State::DataMismatch},
      // The whole file for a range request, even when it is exactly the one chunk.
      {kIgnoresRange, 1, 0, 1, 1, 0, 0, 0, State::DataMismatch},
      {kNotFound, 2, 1, 1, 0, 0, 0, 0, State::HttpClientError},
      {kUnavailable, 2, 1, 1, 0, 1, 0, 0, State::HttpServerError},
      {kReset, 2, 1, 1, 0, 0, 0, 0, State::ConnectionReset},
      {kStalled, 2, 1, 1, 0, 0, 1, 0, State::Timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bad.name) + ", " + std::to_string(c.chunks) + " chunk(s)");
    const std::string content = Pattern(c.chunks * kChunk - (c.chunks > 1 ? 100 : 0), c.chunks);
    test::TestNodeServer bad, good;
    bad.Start();
    good.Start();
    c.bad.setUp(bad, content);
    good.AddFile(kServed, content);
    Engine engine;
    engine.SetNodes({bad.Host(), good.Host()});
    ChunkRig rig(engine, content, c.chunkIndex);
    auto work = rig.NewWork();

    const RunOutcome outcome = engine.Run(work);
    bad.Stop();

    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(WorkResult::Success, outcome.status.result);
    EXPECT_EQ(rig.Expected(), rig.OnDisk());
    ASSERT_EQ(1u, good.RequestCount());
    EXPECT_EQ(rig.Range(), good.Requests()[0].range);
    const NodeStatisticsDeltas badTotals = Totals(engine.Nodes()[0]);
    EXPECT_EQ(1u, badTotals.numRequests);
    EXPECT_EQ(c.errors, badTotals.numErrors);
    EXPECT_EQ(c.dataMismatches, badTotals.numDataMismatches);
    EXPECT_EQ(c.serverErrors, badTotals.numHttpServerErrors);
    EXPECT_EQ(c.timeouts, badTotals.numRequestTimeouts);
    const NodeStatisticsDeltas goodTotals = Totals(engine.Nodes()[1]);
    EXPECT_EQ(1u, goodTotals.numRequests);
    EXPECT_EQ(0u, goodTotals.numErrors);
    // One result per request for the chooser too: the bad node's failure, the good one's
    // success.
    EXPECT_EQ(std::vector<State>{c.told}, engine.optimizer.ToldFor(bad.Host()));
    EXPECT_EQ(std::vector<State>{State::Success}, engine.optimizer.ToldFor(good.Host()));
    const auto& chunk = *work->GetMapData();
    EXPECT_EQ(c.badNodeMask, chunk.BadNodeMask());
    EXPECT_EQ(c.badNodeMask == 0 ? 0u : 1u, chunk.BadNodeCount());
    EXPECT_EQ(1u, chunk.NodeIndex());
    // The chunk counts once into progress, whatever the failed attempts added.
    EXPECT_EQ(chunk.Length(), engine.wi->progress->progress.load());
    EXPECT_EQ(chunk.Length(), engine.wi->progress->verified.load());
  }
}

TEST(OptimizedRequestChunkWorkTest, AttemptsRotateThroughDistinctNodesWithinTheirBudget) {
  struct Case {
    const char* name;
    int nodes;
    int32_t requestRetriesMin;
    std::vector<size_t> requestsPerNode;
  };
  const Case cases[] = {
      // max(3 - 1, 0) = 2 retries: three attempts, one per node.
      {"three nodes, no minimum", 3, 0, {1, 1, 1}},
      // max(2, 4) = 4 retries: five attempts, and the second cycle starts over in list order.
      {"three nodes, default minimum", 3, 4, {2, 2, 1}},
      // A single node gets every attempt.
      {"one node", 1, 4, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<test::TestNodeServer>> servers;
    std::vector<std::string> hosts;
    const std::string content = Pattern(kChunk);
    for (int i = 0; i < c.nodes; ++i) {
      servers.push_back(std::make_unique<test::TestNodeServer>());
      servers.back()->Start();
      kUnavailable.setUp(*servers.back(), content);
      hosts.push_back(servers.back()->Host());
    }
    EngineSettings settings = TestSettings();
    settings.requestRetriesMin = c.requestRetriesMin;
    settings.chunkRetriesMin = 0;
    Engine engine(settings);
    engine.SetNodes(hosts);
    ChunkRig rig(engine, content, 0);
    auto work = rig.NewWork();

    const RunOutcome outcome = engine.Run(work);

    ASSERT_TRUE(outcome.retryPending);
    EXPECT_EQ(WorkResult::RetryableError, outcome.status.result);
    EXPECT_TRUE(std::dynamic_pointer_cast<OptimizedRequestChunkWork>(outcome.reporter));
    std::vector<size_t> counts;
    for (const auto& s : servers) counts.push_back(s->RequestCount());
    EXPECT_EQ(c.requestsPerNode, counts);
    // Every attempt was told to the chooser.
    size_t total = 0;
    for (size_t n : counts) total += n;
    EXPECT_EQ(static_cast<int>(total), engine.optimizer.reports.load());
  }
}

// Chooses the first candidate as an unexplored host every time: fixed limits and a free retry,
// as if exploration never ended.
class AlwaysExploringOptimizer : public TransferOptimizer {
 public:
  using TransferOptimizer::TransferOptimizer;
  void GetNode(NodeSelection& params) override {
    std::lock_guard lock(mutex_);
    SelectFixed(params, params.candidates.at(0));
  }

 protected:
  void RecordResult(const NodeSelection&, const http::RequestResult&) override {}
};

// The first candidate with adaptive limits that can always grow: as if other chunks' successes
// kept lowering them while this chunk's nodes time out.
class GrowingLimitsOptimizer : public TransferOptimizer {
 public:
  using TransferOptimizer::TransferOptimizer;
  void GetNode(NodeSelection& params) override {
    std::lock_guard lock(mutex_);
    SelectAdaptive(params, params.candidates.at(0));
    params.timeoutsCanGrow = true;
  }
  // The limits stay at their minima, one second each.
  void ReportResult(const NodeSelection&, const http::RequestResult&) override {}

 protected:
  void RecordResult(const NodeSelection&, const http::RequestResult&) override {}
};

// Failures that cost no retry: an unexplored node's, and a time-out while the adaptive limits can
// still grow. They repeat the attempt, but at most twice the node count per queueing, so a chunk
// whose every node keeps failing that way still ends waiting for Retry.
TEST(OptimizedRequestChunkWorkTest, FreeRetriesRepeatAnAttemptAFewTimesAtMost) {
  enum class Chooser { Engine, AlwaysExploring, GrowingLimits };
  struct Case {
    const char* name;
    Chooser chooser;
    BadNode bad;
    int nodes;
    std::vector<size_t> requestsPerNode;
    http::State state;
    // After Retry, which queues the work again with a fresh allowance; empty: not tried.
    std::vector<size_t> afterRetry = {};
  };
  const Case cases[] = {
      // Each host is unexplored until it has two results. Out of two candidates one is drawn
      // among the unexplored ones, which is free; the single candidate left after it is taken
      // with adaptive limits, which costs. With max(2 - 1, 0) = 1 paid retry that makes two
      // rounds of two; without the free retries, one round.
      {"unexplored nodes, engine's chooser",
       Chooser::Engine,
       kUnavailable,
       2,
       {2, 2},
       http::State::HttpServerError},
      // The first time-out doubles the limits to their maxima (1 -> 2 s) and is free; the second
      // finds them unable to grow and ends the work, which has no paid retry.
      {"time-out while the limits can grow, engine's chooser",
       Chooser::Engine,
       kStalled,
       1,
       {2},
       http::State::Timeout},
      // One paid retry plus 2 x 2 free ones, alternating over the two nodes.
      // Retry starts a new round with the free retries restored.
      {"exploration never ends",
       Chooser::AlwaysExploring,
       kUnavailable,
       2,
       {3, 3},
       http::State::HttpServerError,
       {6, 6}},
      // No paid retry plus 2 x 1 free ones.
      {"time-outs while other chunks keep the limits low",
       Chooser::GrowingLimits,
       kStalled,
       1,
       {3},
       http::State::Timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = Pattern(kChunk, 5);
    std::vector<std::unique_ptr<test::TestNodeServer>> servers;
    std::vector<std::string> hosts;
    for (int i = 0; i < c.nodes; ++i) {
      servers.push_back(std::make_unique<test::TestNodeServer>());
      servers.back()->Start();
      c.bad.setUp(*servers.back(), content);
      hosts.push_back(servers.back()->Host());
    }
    EngineSettings settings = TestSettings();
    settings.requestRetriesMin = 0;
    settings.chunkRetriesMin = 0;
    // Short limits that can grow once: 1 s, then 2 s.
    settings.adaptiveConnectTimeoutMin = settings.adaptiveLowSpeedTimeMin = 1;
    settings.adaptiveConnectTimeoutMax = settings.adaptiveLowSpeedTimeMax = 2;
    ProportionalGamblingTransferOptimizer engineChooser(settings, 17);
    AlwaysExploringOptimizer exploring(settings);
    GrowingLimitsOptimizer growing(settings);
    Engine engine(settings);
    engine.wi->behavior.optimizer = c.chooser == Chooser::Engine ? &engineChooser
                                    : c.chooser == Chooser::AlwaysExploring
                                        ? static_cast<TransferOptimizer*>(&exploring)
                                        : &growing;
    engine.SetNodes(hosts);
    ChunkRig rig(engine, content, 0);
    auto work = rig.NewWork();

    auto counts = [&servers] {
      std::vector<size_t> counts;
      for (const auto& server : servers) counts.push_back(server->RequestCount());
      return counts;
    };
    const Engine::Running running = engine.Start(work);
    const RunOutcome outcome = engine.Wait(running);

    ASSERT_TRUE(outcome.retryPending);
    EXPECT_TRUE(std::dynamic_pointer_cast<OptimizedRequestChunkWork>(outcome.reporter));
    auto data = std::dynamic_pointer_cast<HttpTransferStatusData>(outcome.status.data);
    ASSERT_TRUE(data);
    EXPECT_EQ(c.state, data->GetResult().state);
    EXPECT_EQ(c.requestsPerNode, counts());

    if (!c.afterRetry.empty()) {
      {
        std::lock_guard lock(running.observer->mutex);
        running.observer->outcome = RunOutcome();
      }
      ASSERT_TRUE(running.workflow->Resume());
      ASSERT_TRUE(running.workflow->Retry());
      EXPECT_TRUE(engine.Wait(running).retryPending);
      EXPECT_EQ(c.afterRetry, counts());
    }
    for (auto& server : servers) server->Stop();
  }
}

// The engine's chooser, seeded, with one transfer thread: of two nodes, the one whose 206 bodies
// are corrupt is blamed for each of them and, once explored, is left with its minimum share of
// the chunks.
TEST(OptimizedRequestChunkWorkTest, TheChooserTurnsAwayFromANodeServingCorruptChunks) {
  constexpr uint32_t kSmallChunk = 4096;
  constexpr uint32_t kChunks = 50;
  const std::string content = Pattern(kChunks * kSmallChunk, 23);
  test::TestNodeServer corrupt, healthy;
  corrupt.Start();
  healthy.Start();
  corrupt.AddFile(kServed, content);
  healthy.AddFile(kServed, content);
  test::Fault flip;
  flip.corruptAt = 100;
  corrupt.SetFault(kServed, flip);

  EngineSettings settings = TestSettings();
  settings.transferThreads = 1;
  settings.parallelCapacity = 1;
  ProportionalGamblingTransferOptimizer chooser(settings, 4242);
  Engine engine(settings);
  engine.wi->behavior.optimizer = &chooser;
  // The healthy node first: a trial in which no node draws a positive speed goes to the first
  // candidate, and with the healthy node's learnt spread that would be a matter of timing.
  engine.SetNodes({healthy.Host(), corrupt.Host()});
  const fs::path folder =
      fs::temp_directory_path() / ("kiv-corrupt-node-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  engine.SetDestination(folder);
  auto file = std::make_shared<TestFileManifest>(kFile, kSmallChunk, content);

  const auto work = std::make_shared<TransferSingleFileWork>(engine.wi, file);
  const RunOutcome outcome = engine.Run(work, /*maxRunning=*/1);
  corrupt.Stop();
  healthy.Stop();

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::Success, outcome.status.result);
  EXPECT_TRUE(ReadFile(folder / work->GetFileData()->GetStagedPath()) == content);
  fs::remove_all(folder);

  const size_t bad = corrupt.RequestCount();
  const size_t good = healthy.RequestCount();
  // Every chunk came from the healthy node, once.
  EXPECT_EQ(kChunks, good);
  // Explored twice, then only its minimum share (about 5 %): well below a quarter of the
  // requests. Credited with fast successes instead, it would win about half the chunks.
  EXPECT_GE(bad, 2u);
  EXPECT_LE(bad * 4, bad + good) << bad << " corrupt of " << bad + good;
  // Each corrupt answer is one request and one data mismatch of the node, in its own statistics
  // and in the chooser's.
  for (const auto& statistics :
       {engine.Nodes()[1]->GetStatistics(), chooser.GetStatistics(*engine.Nodes()[1])}) {
    const NodeStatisticsDeltas totals = statistics->TakeDeltas();
    EXPECT_EQ(bad, totals.numRequests);
    EXPECT_EQ(bad, totals.numErrors);
    EXPECT_EQ(bad, totals.numDataMismatches);
  }
  for (const auto& statistics :
       {engine.Nodes()[0]->GetStatistics(), chooser.GetStatistics(*engine.Nodes()[0])}) {
    const NodeStatisticsDeltas totals = statistics->TakeDeltas();
    EXPECT_EQ(good, totals.numRequests);
    EXPECT_EQ(0u, totals.numErrors);
  }
}

TEST(OptimizedRequestChunkWorkTest, WhenEveryNodeFailsTheWorkflowWaitsWithTheFailuresError) {
  struct Case {
    BadNode bad;
    TransferError error;
    bool checksum;  // the request-and-check sequence gave up, not the request
  };
  const Case cases[] = {
      {kNotFound, TransferError::ContentError, false},
      {kUnavailable, TransferError::NetworkError, false},
      {kShort, TransferError::ContentError, false},
      {kCorrupt, TransferError::ChecksumMismatch, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad.name);
    const std::string content = Pattern(2 * kChunk, 9);
    test::TestNodeServer a, b;
    a.Start();
    b.Start();
    c.bad.setUp(a, content);
    c.bad.setUp(b, content);
    EngineSettings settings = TestSettings();
    settings.requestRetriesMin = 1;
    // Three rounds of request and check over two nodes: a, b, then a again.
    settings.chunkRetriesMin = 2;
    Engine engine(settings);
    engine.SetNodes({a.Host(), b.Host()});
    ChunkRig rig(engine, content, 1);
    auto work = rig.NewWork();

    const RunOutcome outcome = engine.Run(work);

    ASSERT_TRUE(outcome.retryPending);
    EXPECT_EQ(WorkResult::RetryableError, outcome.status.result);
    auto data = std::dynamic_pointer_cast<TransferStatusData>(outcome.status.data);
    ASSERT_TRUE(data);
    EXPECT_EQ(c.error, data->ToTransferError());
    EXPECT_EQ(c.checksum, std::dynamic_pointer_cast<ChecksumStatusData>(data) != nullptr);
    EXPECT_EQ(c.checksum,
              std::dynamic_pointer_cast<RetryableTransferChunkWork>(outcome.reporter) != nullptr);
    if (c.checksum) {
      // Both nodes delivered bad bytes, the first one twice: each is blamed once.
      EXPECT_EQ(0b11u, work->GetMapData()->BadNodeMask());
      EXPECT_EQ(2u, work->GetMapData()->BadNodeCount());
    }
    EXPECT_EQ(0u, engine.wi->progress->verified.load());
    // A failed check takes back what the bad bytes had added.
    if (c.checksum) {
      EXPECT_EQ(0u, engine.wi->progress->progress.load());
    }
  }
}

TEST(OptimizedRequestChunkWorkTest, ARefusedConnectionIsANetworkErrorAfterEveryAttempt) {
  uint16_t closedPort = 0;
  {
    test::TestNodeServer closed;
    closed.Start();
    closedPort = closed.Port();
  }
  const std::string content = Pattern(kChunk);
  Engine engine;  // default minimums: a single node is tried 5 times
  engine.SetNodes({"127.0.0.1:" + std::to_string(closedPort)});
  ChunkRig rig(engine, content, 0);
  auto work = rig.NewWork();

  const RunOutcome outcome = engine.Run(work);

  ASSERT_TRUE(outcome.retryPending);
  auto data = std::dynamic_pointer_cast<HttpTransferStatusData>(outcome.status.data);
  ASSERT_TRUE(data);
  EXPECT_EQ(http::State::ConnectFailed, data->GetResult().state);
  EXPECT_EQ(TransferError::NetworkError, data->ToTransferError());
  const NodeStatisticsDeltas totals = Totals(engine.Nodes()[0]);
  EXPECT_EQ(5u, totals.numConnectFailures);
}

TEST(OptimizedRequestChunkWorkTest, WithoutAViewTheAttemptFailsWithoutARequest) {
  test::TestNodeServer server;
  server.Start();
  Engine engine;
  engine.SetNodes({server.Host()});
  auto fileData = std::make_shared<TransferSharedFileData>(kFile, 10);
  auto chunk = std::make_shared<TransferSharedMapData>(fileData, 0, 9, 0, engine.wi->progress);
  auto work = std::make_shared<OptimizedRequestChunkWork>(0, engine.wi, chunk);

  const RunOutcome outcome = engine.Run(work);

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::FatalError, outcome.status.result);
  auto data = std::dynamic_pointer_cast<TransferStatusData>(outcome.status.data);
  ASSERT_TRUE(data);
  EXPECT_EQ(TransferError::InternalError, data->ToTransferError());
  EXPECT_EQ(0u, server.RequestCount());
}

TEST(OptimizedRequestChunkWorkTest, AnInterruptedAttemptKeepsItsNodeAndIsNotReported) {
  const std::string content = Pattern(kChunk, 11);
  test::TestNodeServer first, second;
  first.Start();
  second.Start();
  first.AddFile(kServed, content);
  second.AddFile(kServed, content);
  test::Fault stall;
  stall.stall = std::chrono::seconds(20);
  first.SetFault(kServed, stall, 1);
  EngineSettings settings = TestSettings();
  // Only the pause can end the stalled request, however long the machine takes to pause.
  settings.adaptiveLowSpeedTimeMin = settings.adaptiveLowSpeedTimeMax = 60;
  Engine engine(settings);
  engine.SetNodes({first.Host(), second.Host()});
  ChunkRig rig(engine, content, 0);
  auto work = rig.NewWork();

  const Engine::Running running = engine.Start(work);
  ASSERT_TRUE(first.WaitForRequests(1, std::chrono::seconds(10)));
  ASSERT_TRUE(running.workflow->Pause());
  // The stalled request is cancelled; had it gone on, it would have ended in the stall's
  // answer from the first node after 20 s (one request there), or in a time-out sending the
  // repeat to the second node.
  ASSERT_TRUE(running.workflow->Resume());
  const RunOutcome outcome = engine.Wait(running);

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::Success, outcome.status.result);
  EXPECT_EQ(rig.Expected(), rig.OnDisk());
  // The interrupted attempt left its node among the candidates: the repeat went there again.
  EXPECT_EQ(2u, first.RequestCount());
  EXPECT_EQ(0u, second.RequestCount());
  // Only the finished attempt was told to the chooser; the node's own statistics hold both, the
  // cancelled one as a non-error.
  EXPECT_EQ(1, engine.optimizer.reports.load());
  const NodeStatisticsDeltas totals = Totals(engine.Nodes()[0]);
  EXPECT_EQ(2u, totals.numRequests);
  EXPECT_EQ(0u, totals.numErrors);
}

// A node that goes silent halfway through a chunk: the stall cut ends its request long before
// any time-out would, the bytes it sent stay, the rest comes from the other node as a range of
// its own, and the silent node is recorded with the speed it reached, not as an error, nor as a
// time-out that would lengthen every node's limits.
TEST(OptimizedRequestChunkWorkTest, AStalledRequestIsCutAndTheChunkGoesOnFromAnotherNode) {
  const std::string content = Pattern(kChunk, 5);
  test::TestNodeServer stalling, healthy;
  stalling.Start();
  healthy.Start();
  stalling.AddFile(kServed, content);
  healthy.AddFile(kServed, content);
  test::Fault stall;
  stall.stall = std::chrono::seconds(60);
  stall.stallAfterBytes = kChunk / 2;
  stalling.SetFault(kServed, stall);
  EngineSettings settings = TestSettings();
  // Only the stall cut can end the request early.
  settings.adaptiveLowSpeedTimeMin = settings.adaptiveLowSpeedTimeMax = 600;
  settings.adaptiveMinTimeout = 600;
  settings.requestStallSeconds = 1;
  Engine engine(settings);
  engine.SetNodes({stalling.Host(), healthy.Host()});
  ChunkRig rig(engine, content, 0);
  auto work = rig.NewWork();
  const int32_t lowSpeedTimeBefore = engine.optimizer.GetAdaptiveLowSpeedTime();

  const RunOutcome outcome = engine.Run(work);
  stalling.Stop();

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::Success, outcome.status.result);
  EXPECT_EQ(rig.Expected(), rig.OnDisk());
  ASSERT_EQ(1u, healthy.RequestCount());
  EXPECT_EQ("bytes=" + std::to_string(kChunk / 2) + "-" + std::to_string(kChunk - 1),
            healthy.Requests()[0].range);
  EXPECT_EQ(std::vector<http::State>{http::State::Superseded},
            engine.optimizer.ToldFor(stalling.Host()));
  const NodeStatisticsDeltas totals = Totals(engine.Nodes()[0]);
  EXPECT_EQ(1u, totals.numRequests);
  EXPECT_EQ(0u, totals.numErrors);
  EXPECT_EQ(uint64_t{kChunk / 2}, totals.bytes);
  EXPECT_EQ(lowSpeedTimeBefore, engine.optimizer.GetAdaptiveLowSpeedTime());
  // Bytes of two nodes that verify count once; nobody is blamed.
  const auto& chunk = *work->GetMapData();
  EXPECT_EQ(0u, chunk.BadNodeMask());
  EXPECT_EQ(chunk.Length(), engine.wi->progress->progress.load());
  EXPECT_EQ(chunk.Length(), engine.wi->progress->downloaded.load());
}

TEST(OptimizedRequestChunkWorkTest, OutcomeTable) {
  using http::State;
  struct Case {
    State state;
    WorkResult result;
    TransferError error;
    bool reported;
  };
  const Case cases[] = {
      {State::Idle, WorkResult::FatalError, TransferError::InternalError, false},
      {State::Running, WorkResult::FatalError, TransferError::InternalError, false},
      {State::Success, WorkResult::Success, TransferError::None, true},
      {State::Cancelled, WorkResult::Interrupted, TransferError::None, false},
      {State::BadUrl, WorkResult::RetryableError, TransferError::RequestError, true},
      {State::ResolveFailed, WorkResult::RetryableError, TransferError::NetworkError, true},
      {State::ConnectFailed, WorkResult::RetryableError, TransferError::NetworkError, true},
      {State::HttpClientError, WorkResult::RetryableError, TransferError::ContentError, true},
      {State::HttpServerError, WorkResult::RetryableError, TransferError::NetworkError, true},
      {State::ConnectionReset, WorkResult::RetryableError, TransferError::NetworkError, true},
      {State::WriteFailed, WorkResult::FatalError, TransferError::WriteError, false},
      {State::DataMismatch, WorkResult::RetryableError, TransferError::ContentError, true},
      {State::Timeout, WorkResult::RetryableError, TransferError::NetworkError, true},
      {State::OutOfMemory, WorkResult::FatalError, TransferError::OutOfMemory, false},
      {State::OtherError, WorkResult::RetryableError, TransferError::RequestError, true},
      // A cut or a lost race: repeated elsewhere, learnt from, shown as the network's trouble
      // should it be the last word.
      {State::Superseded, WorkResult::RetryableError, TransferError::NetworkError, true},
      {static_cast<State>(16), WorkResult::FatalError, TransferError::InternalError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    EXPECT_EQ(c.result, OptimizedRequestChunkWork::ResultForState(c.state));
    EXPECT_EQ(c.reported, OptimizedRequestChunkWork::IsReportedToChooser(c.state));
    EXPECT_EQ(c.error,
              HttpTransferStatusData("h", http::RequestResult(c.state, 0)).ToTransferError());
  }
}

}  // namespace
}  // namespace kiv::pipeline_test
