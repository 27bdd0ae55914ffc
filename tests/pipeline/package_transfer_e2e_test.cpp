// A package transfer end to end, built directly on the engine's components: manifests from a
// manifest server, chunks from three download nodes on 127.0.0.1, files into a real folder.
// Covers fresh downloads, resuming, faulty nodes, retries, the geofence and pause/resume.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file/scratch_folder.h"
#include "kiv/analytics/null_analytics_manager.h"
#include "kiv/file/crc32.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/http/curl_request_factory.h"
#include "kiv/http/proxy.h"
#include "kiv/http/proxy_factory.h"
#include "kiv/http/round_robin_session_factory.h"
#include "kiv/log/json_work_log_manager.h"
#include "kiv/manifest/http_manifest_endpoint.h"
#include "kiv/manifest/json_http_geolocation_manifest_factory.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/node_manifest.h"
#include "kiv/manifest/xml_http_node_list_manifest_factory.h"
#include "kiv/manifest/xml_http_package_manifest_factory.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/proportional_gambling_transfer_optimizer.h"
#include "kiv/pipeline/transfer_package_workflow_factory.h"
#include "kiv/pipeline/verify_transfer_workflow_factory.h"
#include "kiv/settings/engine_settings.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/standard_transfer.h"
#include "kiv/transfer/stored_transfer.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/transfer/transfer_manifest.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/asio_work_manager.h"
#include "support/test_node_server.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kChunkSize = 16 * 1024;
constexpr uint32_t kThreads = 4;
const std::string kPartner = "partner-3";
const std::string kPackage = "pkg-7";
const std::string kVersion = "1.0";
const std::string kRun = "bin/start.sh";

struct PackageFile {
  std::string path;
  std::string bytes;
};

// Deterministic contents; the run file is a shell script so that it counts as a program.
std::vector<PackageFile> MakeFiles() {
  std::mt19937 random(7);
  auto bytes = [&random](size_t size) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random() & 0xFF);
    return text;
  };
  std::string run = "#!/bin/sh\nexit 0\n";
  run += bytes(5 * kChunkSize + 123 - run.size());
  return {{kRun, run},
          {"data/maps.bin", bytes(24 * kChunkSize + 7)},
          {"data/extra/tiles.bin", bytes(17 * kChunkSize)},
          {"readme.txt", ""}};
}

std::string Checksums(const std::string& bytes) {
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += kChunkSize) {
    char hex[9];
    const size_t length = std::min<size_t>(kChunkSize, bytes.size() - at);
    std::snprintf(hex, sizeof hex, "%08x", file::Crc32(bytes.data() + at, length));
    text += hex;
  }
  return text;
}

// versionPolicy: the inner text of a version element's policy and codes, or empty for none.
std::string PackageXml(const std::vector<PackageFile>& files, const std::string& policy = "",
                       const std::vector<std::string>& codes = {}) {
  std::string xml = "<package><id>" + kPackage + "</id><name>Demo</name><partnerId>" + kPartner +
                    "</partnerId><versionId>" + kVersion + "</versionId><run>" + kRun + "</run>";
  if (!policy.empty()) {
    xml += "<version><id>" + kVersion + "</id><run>" + kRun + "</run><policy>" + policy +
           "</policy><countryCodes>";
    for (const auto& code : codes) xml += "<countryCode>" + code + "</countryCode>";
    xml += "</countryCodes></version>";
  }
  xml += "<files>";
  for (const auto& file : files) {
    xml += "<file path=\"" + file.path + "\" chunksize=\"" + std::to_string(kChunkSize) +
           "\" size=\"" + std::to_string(file.bytes.size()) + "\" checksums=\"" +
           Checksums(file.bytes) + "\"/>";
  }
  return xml + "</files></package>";
}

std::string NodePath(const std::string& file) {
  return "/packages/" + kPartner + "/" + kPackage + "/" + kVersion + "/" + file;
}

std::string RangeOf(size_t chunk, size_t size) {
  const size_t lower = chunk * kChunkSize;
  const size_t upper = std::min<size_t>(lower + kChunkSize, size) - 1;
  return "bytes=" + std::to_string(lower) + "-" + std::to_string(upper);
}

bool IsExecutableFile(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

test::Fault Status(int status) {
  test::Fault fault;
  fault.status = status;
  return fault;
}

class DirectProxyFactory : public http::ProxyFactory {
 public:
  std::shared_ptr<http::Proxy> Create() override { return std::make_shared<http::EmptyProxy>(); }
};

// Everything an engine container would own, built in its order; members go in reverse, so the
// work pools (declared last) stop before the transfers and components they use.
class PackageTransferTest : public ::testing::Test {
 protected:
  PackageTransferTest() {
    // The work log lives below the temporary folder; keep it inside this test's scratch folder.
    fs::create_directories(scratch_ / "tmp");
    const char* old = std::getenv("TMPDIR");
    oldTmpdir_ = old ? old : "";
    hadTmpdir_ = old != nullptr;
    ::setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
  }

  void SetUp() override {
    files_ = MakeFiles();
    for (auto& node : nodes_) {
      node = std::make_unique<test::TestNodeServer>();
      for (const auto& file : files_) node->AddFile(NodePath(file.path), file.bytes);
      node->Start();
    }
    manifests_.Start();
    ServePackage(PackageXml(files_));
    std::string nodeList = "<ArrayOfNodeInfo>";
    for (size_t i = 0; i < std::size(nodes_); ++i) {
      nodeList += "<NodeInfo><NodeId>n-" + std::to_string(i) + "</NodeId><Host>" +
                  nodes_[i]->Host() + "</Host></NodeInfo>";
    }
    manifests_.AddFile("/nodes/" + kPartner + ".xml", nodeList + "</ArrayOfNodeInfo>");
    manifests_.AddFile("/geo-location", R"({"ip":"192.0.2.7","country_code":"SE"})");

    settings_.manifestHost = manifests_.Host();
    settings_.geolocationUrl = manifests_.Url("/geo-location");
    settings_.transfersFolder = "transfers";
    settings_.logsFolder = "logs";
    settings_.transferThreads = kThreads;
    settings_.maxRunningWorks = kThreads;
    settings_.parallelCapacity = kThreads;
    settings_.speedWindowSeconds = 1;
    // Short limits, so that a stalled node costs about a second per attempt.
    settings_.manifestConnectTimeout = 2;
    settings_.manifestTimeout = 5;
    settings_.geolocationConnectTimeout = 2;
    settings_.geolocationTimeout = 5;
    settings_.fixedConnectTimeout = 1;
    settings_.fixedMinTimeout = 2;
    settings_.fixedLowSpeedTime = 1;
    settings_.adaptiveConnectTimeoutMin = 1;
    settings_.adaptiveConnectTimeoutMax = 2;
    settings_.adaptiveMinTimeout = 2;
    settings_.adaptiveLowSpeedTimeMin = 1;
    settings_.adaptiveLowSpeedTimeMax = 2;
    // A stalled node meets the time-outs here, whose blame these tests check; the stall and lag
    // cuts, which would end its requests first on a loaded machine, have tests of their own.
    settings_.requestStallSeconds = 0;
    settings_.lagFactor = 0;
    Build();
  }

  void TearDown() override {
    // Ends stalls at once, so that no request holds a pool thread.
    for (auto& node : nodes_) node->Stop();
    manifests_.Stop();
    for (auto& transfer : transfers_) transfer->Suspend();
    transferPool_.reset();
    controlPool_.reset();
    // The log writes its last lines below TMPDIR; let it finish before TMPDIR is restored.
    transfers_.clear();
    logManager_.reset();
    if (hadTmpdir_) {
      ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  void Build() {
    packageFactory_ = std::make_unique<XmlHttpPackageManifestFactory>(HttpManifestEndpoint{
        settings_.manifestHost, &requestFactory_, settings_.manifestConnectTimeout,
        settings_.manifestTimeout, settings_.maxManifestBytes});
    nodeListFactory_ = std::make_unique<XmlHttpNodeListManifestFactory>(
        HttpManifestEndpoint{settings_.manifestHost, &requestFactory_,
                             settings_.manifestConnectTimeout, settings_.manifestTimeout,
                             settings_.maxManifestBytes},
        std::make_shared<StandardNodeStatisticsMaker>());
    geolocationFactory_ = std::make_unique<JsonHttpGeolocationManifestFactory>(HttpManifestEndpoint{
        settings_.geolocationUrl, &requestFactory_, settings_.geolocationConnectTimeout,
        settings_.geolocationTimeout, settings_.maxManifestBytes});
    optimizer_ = std::make_unique<ProportionalGamblingTransferOptimizer>(settings_, 12345);
    logManager_ = std::make_unique<JsonWorkLogManager>(settings_.logLevel, settings_.logsFolder,
                                                       &filesystem_);
    controlPool_ = std::make_unique<AsioWorkManager>(1, true);
    transferPool_ = std::make_unique<AsioWorkManager>(kThreads, false);

    behavior_.settings = settings_;
    behavior_.sessionFactory = &sessionFactory_;
    behavior_.requestFactory = &requestFactory_;
    behavior_.filesystem = &filesystem_;
    behavior_.packageManifestFactory = packageFactory_.get();
    behavior_.nodeListManifestFactory = nodeListFactory_.get();
    behavior_.geolocationManifestFactory = geolocationFactory_.get();
    behavior_.optimizer = optimizer_.get();
    behavior_.analyticsManager = &analytics_;
    behavior_.logManager = logManager_.get();
    behavior_.controlWorkManager = controlPool_.get();
    behavior_.transferWorkManager = transferPool_.get();
  }

  // A chooser that knows no node yet, as a new engine's; transfers made from now on use it.
  void NewChooser(uint32_t seed) {
    oldOptimizers_.push_back(std::move(optimizer_));
    optimizer_ = std::make_unique<ProportionalGamblingTransferOptimizer>(settings_, seed);
    behavior_.optimizer = optimizer_.get();
  }

  void ServePackage(const std::string& xml) {
    manifests_.AddFile("/manifests/" + kPackage + "/current.xml", xml);
  }

  std::shared_ptr<Transfer> NewTransfer(TransferWorkflowFactory* factory = nullptr) {
    TransferParams params;
    params.transferId = NewTransferId();
    params.partnerId = kPartner;
    params.packageId = kPackage;
    auto transfer = std::make_shared<StandardTransfer>(params, behavior_,
                                                       factory ? factory : &workflowFactory_);
    transfers_.push_back(transfer);
    return transfer;
  }

  // Polls until the condition holds; a transfer that never gets there fails the test.
  static TransferStatus WaitFor(Transfer& transfer,
                                const std::function<bool(const TransferStatus&)>& done,
                                std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    TransferStatus status = transfer.GetStatus();
    while (!done(status) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      status = transfer.GetStatus();
    }
    EXPECT_TRUE(done(status)) << "state " << int(status.state) << " error " << int(status.error);
    return status;
  }

  static bool Settled(const TransferStatus& status) {
    return IsEnded(status) || status.error != TransferError::None;
  }

  // Initializes the transfer and, once it is ready, starts it into dest.
  TransferStatus Initialize(Transfer& transfer) {
    transfer.Initialize();
    return WaitFor(transfer, [](const TransferStatus& s) {
      return s.state == TransferState::Initialized || Settled(s);
    });
  }

  TransferStatus Download(Transfer& transfer, const fs::path& dest) {
    const TransferStatus ready = Initialize(transfer);
    if (ready.state != TransferState::Initialized) return ready;
    EXPECT_EQ(transfer.Start(dest.string()).state, TransferState::Transferring);
    return WaitFor(transfer, Settled);
  }

  void ExpectComplete(const TransferStatus& status, const fs::path& dest) {
    EXPECT_EQ(status.state, TransferState::Completed);
    EXPECT_EQ(status.error, TransferError::None);
    uint64_t total = 0;
    for (const auto& file : files_) total += file.bytes.size();
    EXPECT_EQ(status.totalBytes, total);
    EXPECT_EQ(status.progressBytes, total);
    EXPECT_EQ(status.verifiedBytes, total);
    EXPECT_EQ(status.runPath, kRun);
    for (const auto& file : files_) {
      SCOPED_TRACE(file.path);
      EXPECT_TRUE(fs::is_regular_file(dest / file.path));
      EXPECT_TRUE(file::testing::ScratchFolder::ReadFile(dest / file.path) == file.bytes);
    }
    EXPECT_TRUE(IsExecutableFile(dest / kRun));
    EXPECT_FALSE(IsExecutableFile(dest / "data/maps.bin"));
  }

  // Every chunk request the nodes received, as "path range".
  std::multiset<std::string> ChunkRequests() const {
    std::multiset<std::string> requests;
    const std::string prefix = NodePath("");
    for (const auto& node : nodes_) {
      for (const auto& request : node->Requests()) {
        requests.insert(request.path.substr(prefix.size()) + " " + request.range);
      }
    }
    return requests;
  }
  size_t ChunkCount() const {
    size_t count = 0;
    for (const auto& file : files_) count += (file.bytes.size() + kChunkSize - 1) / kChunkSize;
    return count;
  }
  void ClearRequests() {
    for (auto& node : nodes_) node->ClearRequests();
  }

  file::testing::ScratchFolder scratch_;
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
  std::vector<PackageFile> files_;
  std::unique_ptr<test::TestNodeServer> nodes_[3];
  test::TestNodeServer manifests_;
  EngineSettings settings_;

  http::RoundRobinSessionFactory sessionFactory_;
  DirectProxyFactory proxyFactory_;
  http::CurlRequestFactory requestFactory_{&proxyFactory_};
  file::posix::FilesystemImpl filesystem_;
  std::unique_ptr<XmlHttpPackageManifestFactory> packageFactory_;
  std::unique_ptr<XmlHttpNodeListManifestFactory> nodeListFactory_;
  std::unique_ptr<JsonHttpGeolocationManifestFactory> geolocationFactory_;
  TransferPackageWorkflowFactory workflowFactory_;
  VerifyTransferWorkflowFactory verifyFactory_;
  std::unique_ptr<ProportionalGamblingTransferOptimizer> optimizer_;
  // Choosers replaced by NewChooser, kept for the transfers that still point at them.
  std::vector<std::unique_ptr<ProportionalGamblingTransferOptimizer>> oldOptimizers_;
  NullAnalyticsManager analytics_;
  std::unique_ptr<JsonWorkLogManager> logManager_;
  TransferBehavior behavior_;
  std::vector<std::shared_ptr<Transfer>> transfers_;
  std::unique_ptr<AsioWorkManager> controlPool_;
  std::unique_ptr<AsioWorkManager> transferPool_;
};

// A fresh download into a folder that does not exist yet; the run file may be started only once
// every chunk of the package has verified.
TEST_F(PackageTransferTest, DownloadsEveryFileByteForByte) {
  const fs::path dest = scratch_ / "dest" / "Demo";
  auto transfer = NewTransfer();
  const TransferStatus ready = Initialize(*transfer);
  ASSERT_EQ(ready.state, TransferState::Initialized);
  EXPECT_EQ(ready.versionId, kVersion);
  ASSERT_EQ(transfer->Start(dest.string()).state, TransferState::Transferring);

  bool executableTooEarly = false;
  TransferStatus status = transfer->GetStatus();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!Settled(status) && std::chrono::steady_clock::now() < deadline) {
    const bool executable = IsExecutableFile(dest / kRun);
    // Taken after the look at the file: verified bytes only grow.
    status = transfer->GetStatus();
    if (executable && status.verifiedBytes < status.totalBytes) executableTooEarly = true;
  }
  EXPECT_FALSE(executableTooEarly);
  ExpectComplete(status, dest);
  // Healthy nodes: every chunk was asked for exactly once.
  EXPECT_EQ(ChunkRequests().size(), ChunkCount());
}

TEST_F(PackageTransferTest, CompleteDestinationNeedsNoRequest) {
  const fs::path dest = scratch_ / "dest";
  ExpectComplete(Download(*NewTransfer(), dest), dest);
  ClearRequests();
  ExpectComplete(Download(*NewTransfer(), dest), dest);
  EXPECT_TRUE(ChunkRequests().empty());
}

// A download cut off half way: the files are allocated and every other chunk is on disk. The
// next transfer asks for exactly the chunks that do not verify.
TEST_F(PackageTransferTest, InterruptedDownloadFetchesOnlyMissingChunks) {
  const fs::path dest = scratch_ / "dest";
  std::multiset<std::string> expected;
  for (const auto& file : files_) {
    std::string partial(file.bytes.size(), '\0');
    for (size_t chunk = 0; chunk * kChunkSize < file.bytes.size(); ++chunk) {
      if (chunk % 2 == 0) {
        partial.replace(chunk * kChunkSize,
                        std::min<size_t>(kChunkSize, file.bytes.size() - chunk * kChunkSize),
                        file.bytes, chunk * kChunkSize, kChunkSize);
      } else {
        expected.insert(file.path + " " + RangeOf(chunk, file.bytes.size()));
      }
    }
    scratch_.WriteFile(fs::path("dest") / file.path, partial);
  }
  ASSERT_FALSE(expected.empty());
  ExpectComplete(Download(*NewTransfer(), dest), dest);
  EXPECT_EQ(ChunkRequests(), expected);
}

// The chooser's running totals of requests and errors for a host.
std::pair<uint64_t, uint64_t> RequestsAndErrors(const NodeStatistics& statistics) {
  boost::property_tree::ptree tree;
  statistics.Save(tree);
  return {tree.get<uint64_t>("Requests"), tree.get<uint64_t>("Errors")};
}

// One node misbehaves in each case; the transfer completes from the other two, and the faulty
// node is blamed for every request it served, in its statistics and by the chooser: none counts
// as a success, each counts as the failure it was.
TEST_F(PackageTransferTest, CompletesDespiteOneFaultyNode) {
  struct Case {
    const char* name;
    test::Fault fault;
    bool refuse;  // the node does not listen at all
    // The counter of the failure's kind (numErrors for a kind without a counter of its own).
    uint32_t NodeStatisticsDeltas::*kind;
  };
  test::Fault corrupt;
  // The first byte: every answer is altered, the 7-byte last chunk of a file included.
  corrupt.corruptAt = 0;
  test::Fault stall;
  stall.stall = 60s;
  test::Fault ignoreRange;
  ignoreRange.ignoreRange = true;
  using D = NodeStatisticsDeltas;
  const Case kCases[] = {
      {"corrupt bytes", corrupt, false, &D::numDataMismatches},
      {"404", Status(404), false, &D::numErrors},
      {"503", Status(503), false, &D::numHttpServerErrors},
      {"stalls", stall, false, &D::numRequestTimeouts},
      {"ignores Range", ignoreRange, false, &D::numDataMismatches},
      {"refuses connections", test::Fault(), true, &D::numConnectFailures},
  };
  const std::string faultyHost = nodes_[1]->Host();
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (auto& node : nodes_) node->ClearFaults();
    ClearRequests();
    if (c.refuse) {
      nodes_[1]->Stop();
    } else {
      nodes_[1]->SetFault("*", c.fault);
    }
    // A chooser that learnt earlier cases' lesson would rightly leave the node nearly alone.
    NewChooser(100 + round);
    const fs::path dest = scratch_ / ("dest" + std::to_string(round++));
    auto transfer = NewTransfer();
    ExpectComplete(Download(*transfer, dest), dest);

    // The node's own statistics belong to this transfer's node list.
    std::shared_ptr<NodeManifest> faulty;
    for (const auto& node : transfer->GetWorkInterface()->GetNodeList()->GetNodes()) {
      if (node->GetHost() == faultyHost) faulty = node;
    }
    ASSERT_TRUE(faulty);
    const NodeStatisticsDeltas own = faulty->GetStatistics()->TakeDeltas();
    EXPECT_GE(own.numRequests, 1u);
    EXPECT_EQ(own.numErrors, own.numRequests);
    EXPECT_EQ(own.*c.kind, own.numRequests);
    // A refused connection never reaches the node's log.
    if (!c.refuse) {
      EXPECT_EQ(own.numRequests, nodes_[1]->RequestCount());
    }
    // The chooser was told each of them as a failure.
    const auto [requests, errors] = RequestsAndErrors(*optimizer_->GetStatistics(*faulty));
    EXPECT_EQ(requests, own.numRequests);
    EXPECT_EQ(errors, own.numRequests);
  }
}

// Every node fails: the transfer waits for Retry with the error of the failure, and completes
// once Retry comes after one node has recovered.
TEST_F(PackageTransferTest, AllNodesFailingWaitsForRetry) {
  struct Case {
    const char* name;
    test::Fault fault;
    TransferError error;
  };
  test::Fault corrupt;
  corrupt.corruptAt = 5;
  test::Fault reset;
  reset.resetAfterBytes = 10;
  const Case kCases[] = {
      {"503", Status(503), TransferError::NetworkError},
      {"404", Status(404), TransferError::ContentError},
      {"corrupt", corrupt, TransferError::ChecksumMismatch},
      {"reset", reset, TransferError::NetworkError},
  };
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (auto& node : nodes_) {
      node->ClearFaults();
      node->SetFault("*", c.fault);
    }
    const fs::path dest = scratch_ / ("dest" + std::to_string(round++));
    auto transfer = NewTransfer();
    const TransferStatus failed = Download(*transfer, dest);
    EXPECT_EQ(failed.state, TransferState::Transferring);
    EXPECT_EQ(failed.error, c.error);
    EXPECT_TRUE(failed.retryable);
    EXPECT_FALSE(IsEnded(failed));
    EXPECT_FALSE(IsExecutableFile(dest / kRun));

    // One node recovers; the others keep failing.
    nodes_[0]->ClearFaults();
    const TransferStatus retried = transfer->Retry();
    EXPECT_EQ(retried.error, TransferError::None);
    TransferStatus status = WaitFor(*transfer, Settled);
    // A chunk sequence that used up its retries gets one attempt per Retry, on a node it has not
    // tried yet; with a single healthy node a few Retries may be needed.
    for (int i = 0; i < 20 && status.retryable && status.error != TransferError::None; ++i) {
      transfer->Retry();
      status = WaitFor(*transfer, Settled);
    }
    ExpectComplete(status, dest);
  }
}

TEST_F(PackageTransferTest, GeofenceDecidesBeforeAnyFileIsTouched) {
  struct Case {
    const char* name;
    const char* policy;
    std::vector<std::string> codes;
    bool geolocationMissing;  // the service answers 404
    bool allowed;
  };
  const Case kCases[] = {
      {"blacklisted country", "Blacklist", {"SE"}, false, false},
      {"other country", "Blacklist", {"AQ"}, false, true},
      {"no country, whitelist", "Whitelist", {"SE"}, true, false},
      {"no country, blacklist", "Blacklist", {"AQ"}, true, true},
  };
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ServePackage(PackageXml(files_, c.policy, c.codes));
    manifests_.ClearFaults();
    if (c.geolocationMissing) manifests_.SetFault("/geo-location", Status(404));
    ClearRequests();
    const fs::path dest = scratch_ / ("dest" + std::to_string(round++));
    auto transfer = NewTransfer();
    if (c.allowed) {
      ExpectComplete(Download(*transfer, dest), dest);
      continue;
    }
    const TransferStatus status = Initialize(*transfer);
    EXPECT_EQ(status.error, TransferError::Geofenced);
    EXPECT_FALSE(status.retryable);
    EXPECT_TRUE(IsEnded(status));
    EXPECT_NE(transfer->Start(dest.string()).state, TransferState::Transferring);
    EXPECT_TRUE(ChunkRequests().empty());
    EXPECT_FALSE(fs::exists(dest));
  }
}

// A geolocation service that fails (5xx) holds the transfer before the geofence until Retry.
TEST_F(PackageTransferTest, FailingGeolocationServiceWaitsForRetry) {
  ServePackage(PackageXml(files_, "Blacklist", {"AQ"}));
  manifests_.SetFault("/geo-location", Status(503));
  auto transfer = NewTransfer();
  const TransferStatus waiting = Initialize(*transfer);
  EXPECT_EQ(waiting.state, TransferState::Initializing);
  EXPECT_EQ(waiting.error, TransferError::NetworkError);
  EXPECT_TRUE(waiting.retryable);

  // Still blocked: the retry fails the same way, and no chunk was requested meanwhile.
  transfer->Retry();
  const TransferStatus again = WaitFor(*transfer, Settled);
  EXPECT_EQ(again.error, TransferError::NetworkError);
  EXPECT_TRUE(ChunkRequests().empty());

  manifests_.ClearFaults();
  transfer->Retry();
  const TransferStatus ready = WaitFor(*transfer, [](const TransferStatus& s) {
    return s.state == TransferState::Initialized || Settled(s);
  });
  ASSERT_EQ(ready.state, TransferState::Initialized);
  const fs::path dest = scratch_ / "dest";
  transfer->Start(dest.string());
  ExpectComplete(WaitFor(*transfer, Settled), dest);
}

// Pause in the middle of the download stops every request; Resume finishes it, asking again for
// at most the chunks that were in flight.
TEST_F(PackageTransferTest, PauseAndResumeLoseNothing) {
  test::Fault slow;
  slow.bytesPerSecond = 256 * 1024;
  for (auto& node : nodes_) node->SetFault("*", slow);
  const fs::path dest = scratch_ / "dest";
  auto transfer = NewTransfer();
  ASSERT_EQ(Initialize(*transfer).state, TransferState::Initialized);
  transfer->Start(dest.string());
  uint64_t total = 0;
  for (const auto& file : files_) total += file.bytes.size();
  WaitFor(*transfer,
          [total](const TransferStatus& s) { return s.verifiedBytes >= total / 3 || Settled(s); });
  ASSERT_EQ(transfer->Pause().state, TransferState::Paused);

  // Nothing moves while paused: once the requests that were already on their way have arrived,
  // the count stays.
  size_t before = ChunkRequests().size();
  for (int quiet = 0, i = 0; quiet < 10 && i < 250; ++i) {
    std::this_thread::sleep_for(20ms);
    const size_t now = ChunkRequests().size();
    quiet = now == before ? quiet + 1 : 0;
    before = now;
  }
  const TransferStatus paused = transfer->GetStatus();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ChunkRequests().size(), before);
  EXPECT_EQ(transfer->GetStatus().verifiedBytes, paused.verifiedBytes);
  EXPECT_LT(paused.verifiedBytes, total);
  EXPECT_FALSE(IsExecutableFile(dest / kRun));

  ASSERT_EQ(transfer->Resume().state, TransferState::Transferring);
  ExpectComplete(WaitFor(*transfer, Settled), dest);
  EXPECT_LE(ChunkRequests().size(), ChunkCount() + kThreads);
}

// Package paths decide where bytes go: one that climbs out of the destination, or one that passes
// through a link leading out of it, stops the transfer and nothing is written outside.
TEST_F(PackageTransferTest, NothingIsWrittenOutsideTheDestination) {
  const fs::path outside = scratch_ / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* name;
    std::string path;
    TransferError error;
  };
  const Case kCases[] = {
      {"climbs out", "../outside/evil.sh", TransferError::ContentError},
      {"through a link", "data/evil.sh", TransferError::FileAccessError},
  };
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path dest = scratch_ / ("dest" + std::to_string(round++));
    fs::create_directories(dest);
    fs::create_directory_symlink(outside, dest / "data");
    std::vector<PackageFile> files = files_;
    files.push_back({c.path, std::string(3 * kChunkSize, 'x')});
    ServePackage(PackageXml(files));
    for (auto& node : nodes_) node->AddFile(NodePath(c.path), files.back().bytes);
    const TransferStatus status = Download(*NewTransfer(), dest);
    EXPECT_EQ(status.error, c.error);
    EXPECT_TRUE(IsEnded(status));
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// The verification tree on the same components: a complete copy verifies without a request; a
// corrupt byte fails the verification for good.
TEST_F(PackageTransferTest, VerificationChecksTheDestinationWithoutRequests) {
  const fs::path dest = scratch_ / "dest";
  ExpectComplete(Download(*NewTransfer(), dest), dest);
  ClearRequests();
  ExpectComplete(Download(*NewTransfer(&verifyFactory_), dest), dest);

  {
    std::fstream file(dest / "data/maps.bin", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(3 * kChunkSize + 5);
    file.put(static_cast<char>(~files_[1].bytes[3 * kChunkSize + 5]));
  }
  const TransferStatus corrupt = Download(*NewTransfer(&verifyFactory_), dest);
  EXPECT_EQ(corrupt.error, TransferError::ChecksumMismatch);
  // The failure's reason names the file and the chunk, for the client to show.
  EXPECT_EQ(corrupt.errorReason,
            "data/maps.bin does not match its checksum in the chunk at bytes " +
                std::to_string(3 * kChunkSize) + " to " + std::to_string(4 * kChunkSize - 1));
  EXPECT_TRUE(IsEnded(corrupt));
  EXPECT_TRUE(ChunkRequests().empty());
}

// Waits until the control pool has run what was queued on it so far (its one thread runs tasks
// in order): the workflow's release and a cancel's deletions.
void DrainControlPool(WorkManager& pool) {
  std::promise<void> done;
  pool.Post([&done] { done.set_value(); });
  done.get_future().wait();
}

file::FileIdentity IdentityOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

TEST_F(PackageTransferTest, EmptyPackageCompletesAtOnce) {
  ServePackage("<package><id>" + kPackage + "</id><name>Demo</name><partnerId>" + kPartner +
               "</partnerId><versionId>" + kVersion + "</versionId><run></run><files></files>" +
               "</package>");
  const fs::path dest = scratch_ / "dest";
  const TransferStatus status = Download(*NewTransfer(), dest);
  EXPECT_EQ(status.state, TransferState::Completed);
  EXPECT_EQ(status.error, TransferError::None);
  EXPECT_EQ(status.totalBytes, 0u);
  EXPECT_TRUE(ChunkRequests().empty());
}

TEST_F(PackageTransferTest, EntriesThatNameOneFileAreRefusedBeforeAnyFileIsTouched) {
  struct Case {
    const char* name;
    std::vector<PackageFile> extra;
  };
  const Case kCases[] = {
      {"a repeated path", {{"data/maps.bin", std::string(kChunkSize, 'x')}}},
      {"equal once normalised", {{"data/./maps.bin", std::string(kChunkSize, 'x')}}},
      {"a file where a folder is needed", {{"data/extra", std::string(kChunkSize, 'x')}}},
  };
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<PackageFile> files = files_;
    files.insert(files.end(), c.extra.begin(), c.extra.end());
    ServePackage(PackageXml(files));
    const fs::path dest = scratch_ / ("dest" + std::to_string(round++));
    const TransferStatus status = Download(*NewTransfer(), dest);
    EXPECT_EQ(status.error, TransferError::ContentError);
    EXPECT_TRUE(IsEnded(status));
    EXPECT_TRUE(!fs::exists(dest) || fs::is_empty(dest));
    EXPECT_TRUE(ChunkRequests().empty());
  }
}

// A link inside the destination refuses the file that would go through it; a cancel that deletes
// the transfer's files then leaves the link's target alone.
TEST_F(PackageTransferTest, CancelDeletingFilesNeverFollowsALinkInTheDestination) {
  const fs::path outside = scratch_ / "outside";
  scratch_.WriteFile("outside/maps.bin", "the user's own file");
  const fs::path dest = scratch_ / "dest";
  fs::create_directories(dest);
  fs::create_directory_symlink(outside, dest / "data");
  auto transfer = NewTransfer();
  const TransferStatus failed = Download(*transfer, dest);
  EXPECT_EQ(failed.error, TransferError::FileAccessError);
  DrainControlPool(*controlPool_);
  transfer->Cancel(true);
  DrainControlPool(*controlPool_);
  EXPECT_EQ(file::testing::ScratchFolder::ReadFile(outside / "maps.bin"), "the user's own file");
  EXPECT_TRUE(fs::is_symlink(dest / "data"));
}

// A file of the destination that is also linked elsewhere is replaced, never written through,
// even when it already has its final size.
TEST_F(PackageTransferTest, AHardLinkedFileInTheDestinationIsReplaced) {
  const std::string users(files_[1].bytes.size(), 'u');
  const fs::path user = scratch_.WriteFile("outside/user.bin", users);
  const fs::path dest = scratch_ / "dest";
  fs::create_directories(dest / "data");
  fs::create_hard_link(user, dest / "data/maps.bin");
  ExpectComplete(Download(*NewTransfer(), dest), dest);
  EXPECT_TRUE(file::testing::ScratchFolder::ReadFile(user) == users);
}

// An installed run file that no longer verifies is never written: it keeps its bytes and its
// execute bit while the new one is fetched beside it, and the commit replaces it whole.
TEST_F(PackageTransferTest, AnInstalledRunFileStaysAsItIsUntilTheCommitReplacesIt) {
  const fs::path dest = scratch_ / "dest";
  std::string stale = files_[0].bytes;
  stale[3 * kChunkSize] = static_cast<char>(~stale[3 * kChunkSize]);
  scratch_.WriteFile("dest/" + kRun, stale);
  fs::permissions(dest / kRun, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  ASSERT_TRUE(IsExecutableFile(dest / kRun));
  for (auto& node : nodes_) node->SetFault("*", Status(503));
  auto transfer = NewTransfer();
  const TransferStatus waiting = Download(*transfer, dest);
  EXPECT_EQ(waiting.error, TransferError::NetworkError);
  EXPECT_TRUE(waiting.retryable);
  EXPECT_TRUE(IsExecutableFile(dest / kRun));
  EXPECT_TRUE(file::testing::ScratchFolder::ReadFile(dest / kRun) == stale);

  for (auto& node : nodes_) node->ClearFaults();
  transfer->Retry();
  TransferStatus status = WaitFor(*transfer, Settled);
  for (int i = 0; i < 20 && status.retryable && status.error != TransferError::None; ++i) {
    transfer->Retry();
    status = WaitFor(*transfer, Settled);
  }
  ExpectComplete(status, dest);
}

TEST_F(PackageTransferTest, AStoredTransferJournalsEveryFileItOpened) {
  JsonTempFileManifestStore<TransferManifest> store(settings_.transfersFolder, &filesystem_);
  TransferParams params;
  params.transferId = NewTransferId();
  params.partnerId = kPartner;
  params.packageId = kPackage;
  auto transfer = std::make_shared<StoredTransfer>(params, behavior_, &workflowFactory_, &store);
  const fs::path dest = scratch_ / "dest";
  ExpectComplete(Download(*transfer, dest), dest);
  const fs::path journal = transfer->JournalPath();
  EXPECT_EQ(journal.parent_path(), scratch_ / "tmp" / settings_.transfersFolder);
  // Each file's temporary file is noted before it exists, then its rename over the final name
  // with the file it became.
  std::map<std::string, file::FileIdentity> renamed;
  std::set<std::string> staged;
  for (const auto& entry : TransferFileJournal::Read(journal)) {
    if (entry.kind == JournalKind::Staged) {
      EXPECT_FALSE(entry.existed) << entry.path;
      staged.insert(entry.path);
    } else if (entry.kind == JournalKind::Renamed) {
      EXPECT_TRUE(staged.count(entry.path)) << entry.path << " renamed before it was staged";
      renamed[entry.path] = entry.identity;
    }
  }
  ASSERT_EQ(renamed.size(), files_.size());
  for (const auto& file : files_) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(renamed[file.path], IdentityOf(dest / file.path));
  }
  // Canceling removes the record and its journal.
  transfer->Cancel(false);
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace kiv
