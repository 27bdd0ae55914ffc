// The manifest fetch budget against a real HTTP server on 127.0.0.1: one budget covers every try
// of a manifest work and the statement fetched beside the manifest, and when it runs out the work
// fails for good with a network error that says so; a work queued again starts a fresh one. Also
// the manifest size cap, enforced while the body arrives.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <memory>
#include <sstream>

#include "file/scratch_folder.h"
#include "kiv/http/curl_request_factory.h"
#include "kiv/http/proxy.h"
#include "kiv/http/proxy_factory.h"
#include "kiv/http/round_robin_session_factory.h"
#include "kiv/manifest/http_manifest_source.h"
#include "kiv/manifest/json_http_geolocation_manifest_factory.h"
#include "kiv/manifest/xml_http_node_list_manifest_factory.h"
#include "kiv/manifest/xml_http_package_manifest_factory.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/pipeline/get_node_list_work.h"
#include "kiv/pipeline/get_package_manifest_work.h"
#include "kiv/transfer/node_list_status_data.h"
#include "kiv/transfer/package_status_data.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/trust/signed_statement.h"
#include "pipeline/package_work_test_support.h"
#include "support/test_node_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

class DirectProxyFactory : public http::ProxyFactory {
 public:
  std::shared_ptr<http::Proxy> Create() override { return std::make_shared<http::EmptyProxy>(); }
};

const std::string kPackage =
    "<package id=\"pkg-100\" name=\"Demo\" partnerId=\"partner-7\" versionId=\"3.2.0\" "
    "isActive=\"true\"><files><file path=\"a.bin\" chunksize=\"4\" size=\"5\" "
    "checksums=\"0000000100000002\"/></files></package>";
const std::string kNodes =
    "<ArrayOfNodeInfo><NodeInfo NodeId=\"n-01\" Host=\"127.0.0.1:1\"/></ArrayOfNodeInfo>";

// Fetches only; the text is not read.
class TextSource : public HttpManifestSource {
 public:
  using HttpManifestSource::HttpManifestSource;
  void Parse(std::istream&, boost::property_tree::ptree&) override {}
};

test::Fault Stall() {
  test::Fault fault;
  fault.stall = 60s;
  return fault;
}

class ManifestFetchBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.AddFile("/manifests/pkg-100/current.xml", kPackage);
    server_.AddFile("/nodes/partner-7.xml", kNodes);
    server_.Start();
    transfer_->params.transferId = "0123456789abcdef0123456789abcdef";
    transfer_->params.partnerId = "partner-7";
    transfer_->params.packageId = "pkg-100";
    transfer_->session = http::RoundRobinSessionFactory().Create();
    transfer_->behavior.requestFactory = &requestFactory_;
    transfer_->behavior.settings.manifestRetries = 100;
    UseRequestTimeout(1);
  }
  void TearDown() override { server_.Stop(); }

  // Each request of the manifest works gives up after this many seconds of its own.
  void UseRequestTimeout(int32_t seconds) {
    const HttpManifestEndpoint endpoint{server_.Host(), &requestFactory_, 2, seconds, 1 << 20};
    packages_ = std::make_unique<XmlHttpPackageManifestFactory>(endpoint);
    nodes_ = std::make_unique<XmlHttpNodeListManifestFactory>(
        endpoint, std::make_shared<StandardNodeStatisticsMaker>());
    transfer_->behavior.packageManifestFactory = packages_.get();
    transfer_->behavior.nodeListManifestFactory = nodes_.get();
  }

  std::shared_ptr<SimpleWork> MakeWork(bool package) {
    if (package) return std::make_shared<GetPackageManifestWork>(transfer_);
    return std::make_shared<GetNodeListWork>(transfer_);
  }

  test::TestNodeServer server_;
  DirectProxyFactory proxyFactory_;
  http::CurlRequestFactory requestFactory_{&proxyFactory_};
  std::unique_ptr<XmlHttpPackageManifestFactory> packages_;
  std::unique_ptr<XmlHttpNodeListManifestFactory> nodes_;
  std::shared_ptr<test::FakeTransferWorkInterface> transfer_ =
      std::make_shared<test::FakeTransferWorkInterface>();
};

std::string ReasonOf(const WorkStatus& status) {
  auto data = std::dynamic_pointer_cast<TransferStatusData>(status.data);
  return data ? data->GetReason() : std::string();
}

TransferError ErrorOf(const WorkStatus& status) {
  auto data = std::dynamic_pointer_cast<TransferStatusData>(status.data);
  return data ? data->ToTransferError() : TransferError::None;
}

// Every try times out after 1 s on a host that never answers, well within the 100 retries: the
// 3 s budget, kept across the tries, ends the work after about three of them, for good. A budget
// that started afresh with each try would let all 101 run.
TEST_F(ManifestFetchBudgetTest, OneBudgetCoversEveryTryAndEndsTheWorkForGood) {
  server_.SetFault("*", Stall());
  transfer_->behavior.settings.manifestFetchBudgetSeconds = 3;
  struct Case {
    const char* name;
    bool package;
    std::string url;
  };
  const Case kCases[] = {
      {"package manifest", true, server_.Url("/manifests/pkg-100/current.xml")},
      {"node list", false, server_.Url("/nodes/partner-7.xml")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    const auto start = std::chrono::steady_clock::now();
    const WorkStatus status = MakeWork(c.package)->Run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(status.result, WorkResult::FatalError);
    EXPECT_EQ(ErrorOf(status), TransferError::NetworkError);
    EXPECT_NE(ReasonOf(status).find("the manifest fetch budget of 3 s ran out (" + c.url + ")"),
              std::string::npos)
        << ReasonOf(status);
    EXPECT_GE(server_.RequestCount(), 2u);
    EXPECT_LE(server_.RequestCount(), 5u);
  }
}

// The budget ends a try that would outlast it on its own request time-out, too.
TEST_F(ManifestFetchBudgetTest, BudgetEndsARequestThatItsTimeOutWouldLetRun) {
  UseRequestTimeout(60);
  server_.SetFault("*", Stall());
  transfer_->behavior.settings.manifestFetchBudgetSeconds = 2;
  const auto start = std::chrono::steady_clock::now();
  const WorkStatus status = MakeWork(true)->Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(status.result, WorkResult::FatalError);
  EXPECT_EQ(ErrorOf(status), TransferError::NetworkError);
  EXPECT_NE(ReasonOf(status).find("the manifest fetch budget of 2 s ran out"), std::string::npos)
      << ReasonOf(status);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// With trusted keys the statement is fetched after the manifest, on the same budget.
TEST_F(ManifestFetchBudgetTest, TheStatementIsFetchedOnTheSameBudget) {
  UseRequestTimeout(60);
  const trust::SecretKey key = trust::SecretKey::Generate();
  transfer_->behavior.settings.trustedKeys = {key.Public().ToLine()};
  file::testing::ScratchFolder scratch;
  transfer_->behavior.settings.sequenceStateFolder = (scratch / "state").string();
  transfer_->behavior.settings.manifestFetchBudgetSeconds = 2;
  server_.SetFault("/manifests/pkg-100/current.xml.sig", Stall());
  const auto start = std::chrono::steady_clock::now();
  const WorkStatus status = MakeWork(true)->Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(status.result, WorkResult::FatalError);
  EXPECT_EQ(ErrorOf(status), TransferError::NetworkError) << ReasonOf(status);
  EXPECT_NE(ReasonOf(status).find("the manifest fetch budget of 2 s ran out (" +
                                  server_.Url("/manifests/pkg-100/current.xml.sig") + ")"),
            std::string::npos)
      << ReasonOf(status);
}

// A work queued again (after a pause or the transfer's retry) starts with a fresh budget; a work
// that succeeds within it is not disturbed by it, and 0 means no budget.
TEST_F(ManifestFetchBudgetTest, AWorkQueuedAgainStartsAFreshBudget) {
  transfer_->behavior.settings.manifestFetchBudgetSeconds = 2;
  server_.SetFault("*", Stall());
  auto work = MakeWork(false);
  EXPECT_EQ(work->Run().result, WorkResult::FatalError);
  server_.ClearFaults();
  work->Reset();
  const WorkStatus again = work->Run();
  EXPECT_EQ(again.result, WorkResult::Success) << ReasonOf(again);

  transfer_->behavior.settings.manifestFetchBudgetSeconds = 0;
  EXPECT_EQ(MakeWork(true)->Run().result, WorkResult::Success);
}

// A manifest larger than the cap is refused while it arrives, whether its length is announced or
// not; a body of 1 GiB with no length costs the server little more than the cap to send.
TEST_F(ManifestFetchBudgetTest, AManifestOverTheCapIsRefusedAsItArrives) {
  struct Case {
    const char* name;
    uint64_t extraBytes;
  };
  const Case kCases[] = {{"announced length", 0}, {"no length, 1 GiB", uint64_t{1} << 30}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::Fault fault;
    fault.extraBytes = c.extraBytes;
    server_.SetFault("/manifests/pkg-100/current.xml", fault);
    const uint64_t sentBefore = server_.BytesSent();
    TextSource source(server_.Url("/manifests/pkg-100/current.xml"), &requestFactory_,
                              nullptr, 2, 60, 100);
    std::stringstream text;
    try {
      source.Fetch("", text);
      ADD_FAILURE() << "a manifest over the cap was taken";
    } catch (const ManifestParseException& e) {
      EXPECT_EQ(std::string(e.what()), "manifest larger than 100 bytes: " +
                                           server_.Url("/manifests/pkg-100/current.xml"));
    }
    EXPECT_LE(text.str().size(), 100u);
    EXPECT_LT(server_.BytesSent() - sentBefore, uint64_t{32} << 20);
  }
}

}  // namespace
}  // namespace kiv
