// Racing a lagging chunk at a download's end, on 127.0.0.1: a node with room fetches the rest of
// the chunk into memory while the slow request goes on; the first to finish gives the chunk its
// bytes, the file is right, the other request ends as superseded, and no byte is counted twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kiv/file/shared_file.h"
#include "kiv/optimizer/node_load.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/pipeline/transfer_single_chunk_work.h"
#include "pipeline/chunk_pipeline_harness.h"
#include "support/test_node_server.h"

namespace kiv::pipeline_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kChunk = 64 * 1024;
const std::string kFile = "data/race.bin";
const std::string kServed = "/packages/P1/42/7/data/race.bin";

// Progress that remembers the highest count it reached.
class PeakProgress : public CountingProgress {
 public:
  void AddProgressBytes(uint64_t bytes) override {
    CountingProgress::AddProgressBytes(bytes);
    uint64_t now = progress.load();
    uint64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  std::atomic<uint64_t> peak{0};
};

// A file of one chunk allocated in a fresh folder, fetched by a TransferSingleChunkWork.
class OneChunkFile {
 public:
  OneChunkFile(Engine& engine, const std::string& content) : engine_(engine), content_(content) {
    folder_ = fs::temp_directory_path() / ("kiv-chunk-race-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(++counter_));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    engine.SetDestination(folder_);
    fileData_ = std::make_shared<TransferSharedFileData>(kFile, content.size());
    auto file = engine.filesystem.OpenSharedFile(folder_, kFile, file::OpenMode::OpenOrCreate, true,
                                                 0, content.size() - 1);
    file->Allocate(content.size());
    fileData_->SetSharedFile(file);
  }
  ~OneChunkFile() {
    fileData_->SetSharedFile(nullptr);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  std::shared_ptr<TransferSingleChunkWork> NewWork() {
    return std::make_shared<TransferSingleChunkWork>(
        engine_.wi, fileData_, 0, content_.size() - 1,
        file::Crc32(content_.data(), content_.size()));
  }
  std::string OnDisk() const {
    fileData_->SetSharedFile(nullptr);
    std::ifstream in(folder_ / kFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static inline int counter_ = 0;
  Engine& engine_;
  const std::string content_;
  fs::path folder_;
  std::shared_ptr<TransferSharedFileData> fileData_;
};

// Settings where only the lag judgement ends or races a request: no stall cut, time-outs far
// away, a lag seen within a fraction of a second.
EngineSettings RaceSettings(bool racing) {
  EngineSettings settings = TestSettings();
  settings.adaptiveLowSpeedTimeMin = settings.adaptiveLowSpeedTimeMax = 600;
  settings.adaptiveMinTimeout = 600;
  settings.requestStallSeconds = 0;
  settings.lagFactor = 4;
  settings.lagMs = 400;
  settings.endGameRacing = racing;
  return settings;
}

// The node has just delivered a mebibyte in a few milliseconds: a fast node with room.
void ShowFast(NodeLoad& load, const std::string& host) {
  load.Begin(host, 1 << 20);
  std::this_thread::sleep_for(5ms);
  load.Deliver(host, 1 << 20);
  load.End(host, 1 << 20, 1 << 20);
}

uint64_t RangeStart(const std::string& range) {
  // "bytes=N-M"
  return std::stoull(range.substr(6, range.find('-') - 6));
}

uint64_t NodeBytes(const std::shared_ptr<NodeManifest>& node) {
  return node->GetStatistics()->TakeDeltas().bytes;
}

// A node dribbles the chunk while another has room and a high rate. Raced, the dribbling request
// goes on writing until the racer has the rest, and the racer's bytes replace only what it had
// not delivered. Not raced (racing off, or another chunk still waiting for a node, which is not
// a download's end), the lag cut ends the dribbling request where it stood and the chunk goes on
// from the fast node. Either way the file is right, the dribbling node is superseded, not
// blamed, and progress and the downloaded bytes count the chunk exactly once.
TEST(ChunkRaceTest, ALaggingChunkIsRacedAtTheEndAndTheFastNodeWins) {
  struct Case {
    const char* name;
    bool racing;
    bool anotherChunkWaits;
    bool raced;
  };
  const Case cases[] = {
      {"end of the download", true, false, true},
      {"racing off", false, false, false},
      {"another chunk waits for a node", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = Pattern(kChunk, 11);
    test::TestNodeServer dribbling, fast;
    dribbling.Start();
    fast.Start();
    dribbling.AddFile(kServed, content);
    fast.AddFile(kServed, content);
    test::Fault dribble;
    dribble.bytesPerSecond = 16 * 1024;
    dribbling.SetFault(kServed, dribble);
    // Slow enough that the dribbling request still delivers while the racer runs.
    test::Fault paced;
    paced.bytesPerSecond = 160 * 1024;
    fast.SetFault(kServed, paced);
    Engine engine(RaceSettings(c.racing));
    auto progress = std::make_shared<PeakProgress>();
    engine.wi->progress = progress;
    engine.SetNodes({dribbling.Host(), fast.Host()});
    NodeLoad& load = engine.optimizer.GetLoad();
    ShowFast(load, fast.Host());
    if (c.anotherChunkWaits) load.BeginWaiting();
    OneChunkFile file(engine, content);
    auto work = file.NewWork();

    const RunOutcome outcome = engine.Run(work);
    if (c.anotherChunkWaits) load.EndWaiting();
    dribbling.Stop();

    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(WorkResult::Success, outcome.status.result);
    EXPECT_EQ(content, file.OnDisk());
    ASSERT_EQ(1u, dribbling.RequestCount());
    ASSERT_EQ(1u, fast.RequestCount());
    const std::string range = fast.Requests()[0].range;
    const uint64_t handedOn = RangeStart(range);
    EXPECT_GT(handedOn, 0u);
    EXPECT_EQ("bytes=" + std::to_string(handedOn) + "-" + std::to_string(kChunk - 1), range);
    EXPECT_EQ(std::vector<http::State>{http::State::Superseded},
              engine.optimizer.ToldFor(dribbling.Host()));
    EXPECT_EQ(std::vector<http::State>{http::State::Success},
              engine.optimizer.ToldFor(fast.Host()));
    const uint64_t dribbled = NodeBytes(engine.Nodes()[0]);
    const auto& chunk = *work->GetMapData();
    if (c.raced) {
      // The dribbling request went on after the race began; the racer's whole range is its
      // node's, but only the bytes after the dribbled ones went into the file.
      EXPECT_GT(dribbled, handedOn);
      EXPECT_EQ(kChunk - handedOn, NodeBytes(engine.Nodes()[1]));
      EXPECT_EQ(kChunk - dribbled, chunk.LastResult().bytesWritten);
    } else {
      EXPECT_EQ(handedOn, dribbled);
      EXPECT_EQ(kChunk - handedOn, chunk.LastResult().bytesWritten);
    }
    EXPECT_EQ(1u, chunk.NodeIndex());
    EXPECT_TRUE(chunk.IsAssembled());
    EXPECT_EQ(0u, chunk.BadNodeMask());
    EXPECT_EQ(uint64_t{kChunk}, progress->progress.load());
    EXPECT_EQ(uint64_t{kChunk}, progress->peak.load());
    EXPECT_EQ(uint64_t{kChunk}, progress->downloaded.load());
    EXPECT_EQ(uint64_t{kChunk}, progress->verified.load());
    EXPECT_EQ(0u, load.Races());
  }
}

// The slow request finishes first: the racer, stuck after its first kibibyte, is ended and its
// buffer dropped. The chunk is the slow node's alone (so its bytes could blame it), the racer's
// node is superseded, and its bytes never reach the progress.
TEST(ChunkRaceTest, WhenTheRacedRequestFinishesFirstTheRacerIsEndedAndItsBytesDropped) {
  const std::string content = Pattern(kChunk, 12);
  test::TestNodeServer slow, stuck;
  slow.Start();
  stuck.Start();
  slow.AddFile(kServed, content);
  stuck.AddFile(kServed, content);
  test::Fault paced;
  paced.bytesPerSecond = 64 * 1024;
  slow.SetFault(kServed, paced);
  test::Fault stall;
  stall.stall = 60s;
  stall.stallAfterBytes = 1024;
  stuck.SetFault(kServed, stall);
  Engine engine(RaceSettings(true));
  auto progress = std::make_shared<PeakProgress>();
  engine.wi->progress = progress;
  engine.SetNodes({slow.Host(), stuck.Host()});
  NodeLoad& load = engine.optimizer.GetLoad();
  ShowFast(load, stuck.Host());
  OneChunkFile file(engine, content);
  auto work = file.NewWork();

  const RunOutcome outcome = engine.Run(work);
  stuck.Stop();

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::Success, outcome.status.result);
  EXPECT_EQ(content, file.OnDisk());
  ASSERT_EQ(1u, slow.RequestCount());
  EXPECT_EQ("bytes=0-" + std::to_string(kChunk - 1), slow.Requests()[0].range);
  // The racer was asked for the rest of the chunk from where the slow request stood.
  ASSERT_EQ(1u, stuck.RequestCount());
  const std::string raced = stuck.Requests()[0].range;
  EXPECT_GT(RangeStart(raced), 0u);
  EXPECT_EQ("-" + std::to_string(kChunk - 1), raced.substr(raced.find('-')));
  EXPECT_EQ(std::vector<http::State>{http::State::Success},
            engine.optimizer.ToldFor(slow.Host()));
  EXPECT_EQ(std::vector<http::State>{http::State::Superseded},
            engine.optimizer.ToldFor(stuck.Host()));
  const auto& chunk = *work->GetMapData();
  EXPECT_EQ(0u, chunk.NodeIndex());
  EXPECT_FALSE(chunk.IsAssembled());
  EXPECT_EQ(uint64_t{kChunk}, NodeBytes(engine.Nodes()[0]));
  EXPECT_EQ(uint64_t{kChunk}, progress->progress.load());
  EXPECT_EQ(uint64_t{kChunk}, progress->peak.load());
  EXPECT_EQ(uint64_t{kChunk}, progress->downloaded.load());
  EXPECT_EQ(0u, load.Races());
}

// A racer that fails (its node refuses connections) leaves the lagging request to the lag cut:
// the request is ended where it stood and the chunk goes on from another node, instead of
// dribbling to its end.
TEST(ChunkRaceTest, AFailedRacerLeavesTheLaggingRequestToTheLagCut) {
  const std::string content = Pattern(kChunk, 13);
  test::TestNodeServer dribbling, gone, fast;
  dribbling.Start();
  gone.Start();
  fast.Start();
  const std::string goneHost = gone.Host();
  gone.Stop();
  dribbling.AddFile(kServed, content);
  fast.AddFile(kServed, content);
  test::Fault dribble;
  dribble.bytesPerSecond = 16 * 1024;
  dribbling.SetFault(kServed, dribble);
  Engine engine(RaceSettings(true));
  engine.SetNodes({dribbling.Host(), goneHost, fast.Host()});
  NodeLoad& load = engine.optimizer.GetLoad();
  // The node that is gone looked the fastest, so the race goes to it.
  ShowFast(load, goneHost);
  OneChunkFile file(engine, content);
  auto work = file.NewWork();

  const RunOutcome outcome = engine.Run(work);
  dribbling.Stop();

  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(WorkResult::Success, outcome.status.result);
  EXPECT_EQ(content, file.OnDisk());
  const std::vector<http::State> goneTold = engine.optimizer.ToldFor(goneHost);
  ASSERT_FALSE(goneTold.empty());
  EXPECT_EQ(http::State::ConnectFailed, goneTold[0]);
  EXPECT_EQ(std::vector<http::State>{http::State::Superseded},
            engine.optimizer.ToldFor(dribbling.Host()));
  EXPECT_LT(NodeBytes(engine.Nodes()[0]), uint64_t{kChunk});
  ASSERT_EQ(1u, fast.RequestCount());
  EXPECT_EQ(std::vector<http::State>{http::State::Success},
            engine.optimizer.ToldFor(fast.Host()));
  EXPECT_EQ(0u, load.Races());
}

}  // namespace
}  // namespace kiv::pipeline_test
