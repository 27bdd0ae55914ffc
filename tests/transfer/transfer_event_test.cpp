// What transfers report: the analytics entries of state, end, error and periodic events, the
// questions about a destination folder with their log entries, and the node list as JSON.
#include <gtest/gtest.h>

#include <algorithm>

#include "kiv/manifest/staged_file.h"
#include "kiv/transfer/standard_transfer.h"
#include "transfer_test_support.h"

namespace kiv::test {
namespace {

using S = TransferState;

class EventTest : public ::testing::Test {
 protected:
  std::shared_ptr<StandardTransfer> Make(MillisecondClock clock = nullptr) {
    TransferParams params;
    params.partnerId = engine_.script.partnerId;
    params.packageId = engine_.script.packageId;
    return std::make_shared<StandardTransfer>(params, engine_.behavior, &engine_.factory,
                                              std::move(clock));
  }
  void ToInitialized(StandardTransfer& transfer) {
    engine_.script.initGate.Open();
    transfer.Initialize();
    ASSERT_TRUE(WaitFor([&] { return transfer.GetStatus().state == S::Initialized; }));
    // The completion event fires on a pool thread after the state has changed.
    ASSERT_TRUE(WaitFor([&] {
      const auto names = engine_.log.recorder.EventNames();
      return std::find(names.begin(), names.end(), "InitializeComplete") != names.end();
    }));
    // The event writes its log line before it posts its analytics report; marks taken after
    // this point must not see that report arrive late.
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& entry : engine_.analytics.recorder.Entries()) {
        if (entry.json.find("numInitializeCompletes") != std::string::npos) return true;
      }
      return false;
    }));
  }
  // The analytics entries posted after the given count, as (flags, JSON text).
  std::vector<std::pair<int32_t, std::string>> AnalyticsSince(size_t count) {
    std::vector<std::pair<int32_t, std::string>> out;
    const auto entries = engine_.analytics.recorder.Entries();
    for (size_t i = count; i < entries.size(); ++i) {
      out.emplace_back(entries[i].flags, entries[i].json);
    }
    return out;
  }

  Engine engine_;
};

const std::string kIds = R"("pid":"partner-7","pkgid":"pkg-100","vid":"3.2.0")";

std::string NodeReport(const std::string& host) {
  return "{" + kIds +
         R"(,"metrics":{"bytes":"0","successBytes":"0","firstByteTime":"0","requestTime":"0",)"
         R"("successTime":"0","numRequests":"0","numErrors":"0","numConnectFailures":"0",)"
         R"("numHttpServerErrors":"0","numConnectionsReset":"0","numDataMismatches":"0",)"
         R"("numRequestTimeouts":"0"},"dimensions":{"cdn":")" +
         host + R"("}})";
}

TEST_F(EventTest, StartCompleteAndRetryableErrorReports) {
  engine_.script.downloads = {DownloadOutcome::RetryNetwork};
  auto transfer = Make();
  ToInitialized(*transfer);
  size_t mark = engine_.analytics.recorder.Count();
  transfer->Start(engine_.Dest());
  const std::string tid = transfer->GetStatus().transferId;
  EXPECT_EQ(AnalyticsSince(mark),
            (std::vector<std::pair<int32_t, std::string>>{
                {1, "{" + kIds +
                        R"(,"metrics":{"numStarts":"1"},"dimensions":{}})"
                        "\n"},
                {32, "{" + kIds + R"(,"tid":")" + tid +
                         R"(","status":"active","transferBytes":"0","duration":"0"})"
                         "\n"}}));

  // A retryable error before any byte and any active time: no transfers report.
  mark = engine_.analytics.recorder.Count();
  engine_.script.downloadGate.Open();
  ASSERT_TRUE(WaitFor([&] { return engine_.analytics.recorder.Count() > mark; }));
  EXPECT_EQ(AnalyticsSince(mark),
            (std::vector<std::pair<int32_t, std::string>>{
                {1, "[{" + kIds +
                        R"(,"metrics":{"numRetryableErrors":"1"},)"
                        R"("dimensions":{"error":"error|2|network down"}},)" +
                        NodeReport("n1.example") + "," + NodeReport("n2.example") + "]\n"}}));

  // Completion: the transfers report with the bytes since the last report, then the count and
  // the node reports in one entry.
  engine_.script.downloadGate.Close();
  transfer->Retry();
  mark = engine_.analytics.recorder.Count();
  engine_.script.downloadGate.Open();
  ASSERT_TRUE(WaitFor([&] { return transfer->GetStatus().state == S::Completed; }));
  ASSERT_TRUE(WaitFor([&] { return engine_.analytics.recorder.Count() >= mark + 2; }));
  const auto reports = AnalyticsSince(mark);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, 32);
  EXPECT_NE(reports[0].second.find(R"("status":"completed","transferBytes":"1000")"),
            std::string::npos)
      << reports[0].second;
  EXPECT_EQ(reports[1].second,
            "[{" + kIds + R"(,"metrics":{"numCompletes":"1"},"dimensions":{}},)" +
                NodeReport("n1.example") + "," + NodeReport("n2.example") + "]\n");
  // The log line of the error event carries the detail's summary.
  bool logged = false;
  for (const auto& e : engine_.log.recorder.Entries()) {
    if (e.params.get<std::string>("event", "") == "RetryableError") {
      logged = e.json.find(R"("error":"error|2|network down")") != std::string::npos &&
               e.json.find(R"("params":{"transferId":")" + tid) != std::string::npos;
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(EventTest, PeriodicEventCountsActiveTimeOnly) {
  engine_.behavior.settings.periodicEventInterval = 1;  // one second of active time
  std::atomic<uint32_t> now{0};
  auto transfer = Make([&] { return now.load(); });
  ToInitialized(*transfer);
  transfer->Start(engine_.Dest());
  transfer->GetWorkInterface()->GetProgressUpdater()->AddDownloadedBytes(500);
  const size_t mark = engine_.analytics.recorder.Count();
  transfer->GetStatus();  // first sample
  now = 900;
  transfer->GetStatus();  // 900 ms of active time: not yet
  transfer->Pause();
  now = 100000;
  transfer->GetStatus();  // paused time does not count
  transfer->Resume();
  now = 100050;
  transfer->GetStatus();
  EXPECT_EQ(engine_.analytics.recorder.Count(), mark + 2);  // pause and resume counts only
  now = 100200;
  transfer->GetStatus();  // 900 + 50 + 150 = 1100 ms: the period has passed
  const auto reports = AnalyticsSince(mark + 2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, 32);
  EXPECT_NE(reports[0].second.find(R"("status":"active","transferBytes":"500","duration":"1.1")"),
            std::string::npos)
      << reports[0].second;
  EXPECT_EQ(reports[1].second,
            "[" + NodeReport("n1.example") + "," + NodeReport("n2.example") + "]\n");
  transfer->GetStatus();
  EXPECT_EQ(engine_.analytics.recorder.Count(), mark + 4);
}

TEST_F(EventTest, NodesJson) {
  auto transfer = Make();
  EXPECT_EQ(transfer->GetNodesJson(), "[]");
  ToInitialized(*transfer);
  const std::string json = transfer->GetNodesJson();
  EXPECT_EQ(json.rfind(R"([{"Node":"n1.example","Path":"\/packages\/","Weight":"1")", 0), 0u)
      << json;
  EXPECT_NE(json.find(R"(},{"Node":"n2.example")"), std::string::npos) << json;
  EXPECT_EQ(json.substr(json.size() - 3), "}]\n");
}

class SpaceFilesystem : public TestFilesystem {
 public:
  using TestFilesystem::TestFilesystem;
  uint64_t AvailableSpace(const Path&) override { return available; }
  uint64_t available = 0;
};

TEST_F(EventTest, DestinationQuestions) {
  SpaceFilesystem filesystem(engine_.scratch.Path() / "tmp");
  engine_.behavior.filesystem = &filesystem;
  auto transfer = Make();
  const fs::path dest = engine_.Dest();
  // Not initialized: no answer, no event.
  EXPECT_FALSE(transfer->CanTransferTo(dest.string()));
  EXPECT_FALSE(transfer->IsSubset(dest.string(), false));
  ToInitialized(*transfer);
  engine_.log.recorder.Clear();

  // The package is one file a/b.bin of 1000 bytes.
  filesystem.available = 400;
  fs::create_directories(dest / "a");
  // An installed file of another size stays until the commit: the new one needs room of its
  // own. What a temporary file of this version already holds does not.
  std::ofstream(dest / "a/b.bin") << std::string(599, 'x');
  EXPECT_FALSE(transfer->CanTransferTo(dest.string()));
  const auto package = transfer->GetWorkInterface()->GetPackage();
  ASSERT_TRUE(package);
  const std::string staged =
      StagedPathOf("a/b.bin", StagedDigestOf(*package->GetFiles().front()), true);
  std::ofstream(dest / staged) << std::string(600, 'x');
  EXPECT_TRUE(transfer->CanTransferTo(dest.string()));
  filesystem.available = UINT64_MAX;  // no overflow
  EXPECT_TRUE(transfer->CanTransferTo(dest.string()));
  fs::remove(dest / staged);
  std::ofstream(dest / "a/b.bin") << std::string(600, 'x');

  EXPECT_FALSE(transfer->IsSubset(dest.string(), true));  // 600 bytes, not 1000
  EXPECT_TRUE(transfer->IsSubset(dest.string(), false));
  EXPECT_TRUE(transfer->IsSuperset(dest.string(), false));
  std::ofstream(dest / ".hidden") << "x";
  EXPECT_FALSE(transfer->IsSuperset(dest.string(), false));
  EXPECT_TRUE(transfer->IsSuperset(dest.string(), true));
  fs::create_directories(dest / "empty");
  EXPECT_FALSE(transfer->IsSuperset(dest.string(), true));
  fs::remove(dest / "a/b.bin");
  EXPECT_FALSE(transfer->IsSubset(dest.string(), false));

  const auto entries = engine_.log.recorder.Entries();
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_NE(entries[0].json.find(R"("event":"CanTransferTo")"), std::string::npos);
  EXPECT_NE(entries[0].json.find(R"("returned":"false","data":{"destPath":")"), std::string::npos);
  EXPECT_NE(entries[0].json.find(
                R"("allocatedSpace":"0","availableSpace":"400","transferSize":"1000"})"),
            std::string::npos)
      << entries[0].json;
  EXPECT_NE(entries[3].json.find(R"("confirmSize":"true","failure":")"), std::string::npos);
  EXPECT_NE(entries[3].json.find(R"("actualSize":"600")"), std::string::npos);
  EXPECT_EQ(entries[4].json.find("failure"), std::string::npos);
  EXPECT_NE(entries[6].json.find(R"(.hidden")"), std::string::npos) << entries[6].json;
  EXPECT_NE(entries[8].json.find(R"(empty")"), std::string::npos) << entries[8].json;
  EXPECT_EQ(entries[9].json.find("actualSize"), std::string::npos);
}

// The figures behind the answer: what the package still needs in the destination after what is
// in place there, and what the volume has free. Each check is one CanTransferTo entry in the log.
TEST_F(EventTest, SpaceCheckFigures) {
  SpaceFilesystem filesystem(engine_.scratch.Path() / "tmp");
  engine_.behavior.filesystem = &filesystem;
  auto transfer = Make();
  const fs::path dest = engine_.Dest();
  filesystem.available = 400;
  const SpaceCheck before = transfer->CheckSpace(dest.string());
  EXPECT_FALSE(before.enough);
  EXPECT_EQ(before.neededBytes, 0u);
  EXPECT_EQ(before.availableBytes, 0u);
  ToInitialized(*transfer);
  engine_.log.recorder.Clear();
  const auto package = transfer->GetWorkInterface()->GetPackage();
  ASSERT_TRUE(package);
  const std::string staged =
      StagedPathOf("a/b.bin", StagedDigestOf(*package->GetFiles().front()), true);

  // The package is one file a/b.bin of 1000 bytes.
  struct Case {
    const char* name;
    uint64_t installed;  // bytes of a/b.bin in the destination (none when 0)
    uint64_t staged;     // bytes of its temporary file
    uint64_t available;
    uint64_t needed;
    bool enough;
  };
  const Case kCases[] = {
      {"nothing in place", 0, 0, 400, 1000, false},
      {"an installed file of another size counts for nothing", 599, 0, 1000, 1000, true},
      {"a temporary file counts", 0, 600, 400, 400, true},
      {"a temporary file counts, not enough", 0, 599, 400, 401, false},
      {"the file in place", 1000, 0, 0, 0, true},
      {"no overflow", 0, 600, UINT64_MAX, 400, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    fs::create_directories(dest / "a");
    if (c.installed > 0) std::ofstream(dest / "a/b.bin") << std::string(c.installed, 'x');
    if (c.staged > 0) std::ofstream(dest / staged) << std::string(c.staged, 'x');
    filesystem.available = c.available;
    const SpaceCheck check = transfer->CheckSpace(dest.string());
    EXPECT_EQ(check.neededBytes, c.needed);
    EXPECT_EQ(check.availableBytes, c.available);
    EXPECT_EQ(check.enough, c.enough);
    EXPECT_EQ(transfer->CanTransferTo(dest.string()), c.enough);
  }
  EXPECT_EQ(engine_.log.recorder.Entries().size(), 2 * std::size(kCases));
}

}  // namespace
}  // namespace kiv::test
