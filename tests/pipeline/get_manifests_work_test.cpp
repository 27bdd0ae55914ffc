// The manifest works against a real HTTP server on 127.0.0.1: what each acquires, which
// failures repeat and how often, and how the geolocation's failures differ from the others'.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "kiv/http/curl_request_factory.h"
#include "kiv/http/proxy.h"
#include "kiv/http/proxy_factory.h"
#include "kiv/http/round_robin_session_factory.h"
#include "kiv/manifest/json_http_geolocation_manifest_factory.h"
#include "kiv/manifest/xml_http_node_list_manifest_factory.h"
#include "kiv/manifest/xml_http_package_manifest_factory.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/pipeline/get_geolocation_work.h"
#include "kiv/pipeline/get_node_list_work.h"
#include "kiv/pipeline/get_package_manifest_work.h"
#include "kiv/pipeline/transfer_exception_data.h"
#include "kiv/transfer/geolocation_status_data.h"
#include "kiv/transfer/node_list_status_data.h"
#include "kiv/transfer/package_status_data.h"
#include "kiv/transfer/transfer_error_data.h"
#include "file/scratch_folder.h"
#include "kiv/trust/posix/file_sequence_state.h"
#include "kiv/trust/sha256.h"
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

std::string PackageXml(const std::string& isActive = "true", const std::string& id = "pkg-100") {
  return "<package id=\"" + id +
         "\" name=\"Demo\" partnerId=\"partner-7\" versionId=\"3.2.0\" "
         "isActive=\"" +
         isActive +
         "\"><files><file path=\"a.bin\" chunksize=\"4\" size=\"5\" "
         "checksums=\"0000000100000002\"/></files></package>";
}
const std::string kNodes =
    "<ArrayOfNodeInfo><NodeInfo NodeId=\"n-01\" Host=\"127.0.0.1:1\"/>"
    "<NodeInfo NodeId=\"n-02\" Host=\"127.0.0.1:2\"/></ArrayOfNodeInfo>";
const std::string kGeolocation = R"({"ip":"192.0.2.7","country_code":"SE"})";

test::Fault Status(int status) {
  test::Fault fault;
  fault.status = status;
  return fault;
}

TransferError ErrorOf(const WorkStatus& status) {
  auto data = std::dynamic_pointer_cast<TransferStatusData>(status.data);
  return data ? data->ToTransferError() : TransferError::None;
}

class ManifestWorksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.AddFile("/manifests/pkg-100/current.xml", PackageXml());
    server_.AddFile("/manifests/pkg-100/3.2.0.xml", PackageXml());
    server_.AddFile("/manifests/pkg-off/current.xml", PackageXml("false", "pkg-off"));
    server_.AddFile("/nodes/partner-7.xml", kNodes);
    server_.AddFile("/geo-location", kGeolocation);
    server_.Start();

    transfer_->params.transferId = "0123456789abcdef0123456789abcdef";
    transfer_->params.partnerId = "partner-7";
    transfer_->params.packageId = "pkg-100";
    transfer_->session = http::RoundRobinSessionFactory().Create();
    transfer_->behavior.requestFactory = &requestFactory_;
    // The server's port is known only once it listens.
    packages_ = std::make_unique<XmlHttpPackageManifestFactory>(Endpoint(server_.Host()));
    nodes_ = std::make_unique<XmlHttpNodeListManifestFactory>(
        Endpoint(server_.Host()), std::make_shared<StandardNodeStatisticsMaker>());
    geolocation_ = std::make_unique<JsonHttpGeolocationManifestFactory>(
        Endpoint(server_.Url("/geo-location")));
    transfer_->behavior.packageManifestFactory = packages_.get();
    transfer_->behavior.nodeListManifestFactory = nodes_.get();
    transfer_->behavior.geolocationManifestFactory = geolocation_.get();
  }
  void TearDown() override { server_.Stop(); }

  HttpManifestEndpoint Endpoint(std::string address) {
    return HttpManifestEndpoint{std::move(address), &requestFactory_, 2, 5, 1 << 20};
  }

  test::TestNodeServer server_;
  DirectProxyFactory proxyFactory_;
  http::CurlRequestFactory requestFactory_{&proxyFactory_};
  std::unique_ptr<XmlHttpPackageManifestFactory> packages_;
  std::unique_ptr<XmlHttpNodeListManifestFactory> nodes_;
  std::unique_ptr<JsonHttpGeolocationManifestFactory> geolocation_;
  std::shared_ptr<test::FakeTransferWorkInterface> transfer_ =
      std::make_shared<test::FakeTransferWorkInterface>();
};

TEST_F(ManifestWorksTest, PackageLocatorNamesTheVersionUnlessUnspecified) {
  struct Case {
    const char* versionId;
    const char* requested;
  };
  const Case kCases[] = {{"?", "/manifests/pkg-100/current.xml"},
                         {"3.2.0", "/manifests/pkg-100/3.2.0.xml"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.versionId);
    server_.ClearRequests();
    transfer_->params.versionId = c.versionId;
    auto work = std::make_shared<GetPackageManifestWork>(transfer_);
    const WorkStatus status = work->Run();
    ASSERT_EQ(status.result, WorkResult::Success);
    auto data = std::dynamic_pointer_cast<PackageStatusData>(status.data);
    ASSERT_TRUE(data && data->GetPackage());
    EXPECT_EQ(data->GetPackage()->GetId(), "pkg-100");
    // Without trusted keys no statement is fetched and none travels with the package.
    EXPECT_EQ(data->GetStatement(), nullptr);
    ASSERT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(server_.Requests()[0].path, c.requested);
  }
}

// Each case: what the server does to the package manifest, the work's result and error, and how
// many requests it took (manifestRetries 4: a failed fetch is tried 5 times).
TEST_F(ManifestWorksTest, PackageFailuresAreClassified) {
  struct Case {
    const char* name;
    const char* packageId;
    int status;  // 0: answer normally
    WorkResult result;
    TransferError error;
    size_t requests;
    const char* reason;  // the start of the reason the client shows
  };
  const Case kCases[] = {
      {"inactive", "pkg-off", 0, WorkResult::FatalError, TransferError::ContentError, 1,
       "package `pkg-off` is inactive on the manifest host"},
      {"missing", "pkg-none", 0, WorkResult::FatalError, TransferError::ContentError, 1,
       "package `pkg-none` was not found on the manifest host "},
      {"server error", "pkg-100", 503, WorkResult::RetryableError, TransferError::NetworkError, 5,
       "the manifest host "},
      {"unreadable", "pkg-100", -1, WorkResult::FatalError, TransferError::ContentError, 1,
       "package `pkg-100` from the manifest host "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    server_.ClearFaults();
    if (c.status > 0) server_.SetFault("*", Status(c.status));
    if (c.status < 0) server_.AddFile("/manifests/pkg-100/current.xml", "<package>");
    transfer_->params.packageId = c.packageId;
    auto work = std::make_shared<GetPackageManifestWork>(transfer_);
    const WorkStatus status = work->Run();
    EXPECT_EQ(status.result, c.result);
    EXPECT_EQ(ErrorOf(status), c.error);
    EXPECT_EQ(server_.RequestCount(), c.requests);
    auto data = std::dynamic_pointer_cast<TransferStatusData>(status.data);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetReason().rfind(c.reason, 0), 0u) << data->GetReason();
    server_.AddFile("/manifests/pkg-100/current.xml", PackageXml());
  }
  // A version the host does not have is named as such.
  transfer_->params.packageId = "pkg-100";
  transfer_->params.versionId = "9.9";
  const WorkStatus missingVersion = std::make_shared<GetPackageManifestWork>(transfer_)->Run();
  auto versionData = std::dynamic_pointer_cast<TransferStatusData>(missingVersion.data);
  ASSERT_TRUE(versionData);
  EXPECT_EQ(versionData->GetReason(),
            "version `9.9` of package `pkg-100` was not found on the manifest host " +
                transfer_->behavior.settings.manifestHost);
  transfer_->params.versionId = "?";
  // The inactive package's message names the work.
  transfer_->params.packageId = "pkg-off";
  const WorkStatus inactive = std::make_shared<GetPackageManifestWork>(transfer_)->Run();
  auto error = std::dynamic_pointer_cast<TransferErrorData>(inactive.data);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->ToString(),
            "error|1|GetPackageManifestWork::ExecuteTask acquired a disabled manifest");
}

// With a trusted key the package's statement is fetched beside it: a good one passes and keeps
// its sequence; a host that fails on the statement is a network failure (retried), not a
// refusal; a sequence state that cannot be written fails with the storage error.
TEST_F(ManifestWorksTest, SignedPackageKeepsItsSequenceOrFailsWithTheStorageError) {
  const trust::SecretKey key = trust::SecretKey::Generate();
  trust::Statement statement;
  statement.role = trust::StatementRole::CurrentVersion;
  statement.partnerId = "partner-7";
  statement.packageId = "pkg-100";
  statement.versionId = "3.2.0";
  statement.sequence = 7;
  statement.expires = static_cast<int64_t>(std::time(nullptr)) + 3600;
  statement.manifestSha256 = trust::Sha256::Of(PackageXml());
  statement.files = {{"a.bin", {trust::Sha256::Of("abcd"), trust::Sha256::Of("e")}}};
  server_.AddFile("/manifests/pkg-100/current.xml.sig", trust::SignStatement(statement, key));
  file::testing::ScratchFolder scratch;
  std::ofstream(scratch / "plain") << "x";
  transfer_->behavior.settings.trustedKeys = {key.Public().ToLine()};

  struct Case {
    const char* name;
    std::filesystem::path stateFolder;
    int sigStatus;  // 0: answer normally
    WorkResult result;
    TransferError error;
    const char* reason;
  };
  const Case kCases[] = {
      {"signed", scratch / "state", 0, WorkResult::Success, TransferError::None, ""},
      {"statement host fails", scratch / "state", 503, WorkResult::RetryableError,
       TransferError::NetworkError, "the manifest host"},
      {"state not writable", scratch / "plain" / "kiv", 0, WorkResult::FatalError,
       TransferError::WriteError, "the accepted versions cannot be recorded: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearFaults();
    if (c.sigStatus) server_.SetFault("/manifests/pkg-100/current.xml.sig", Status(c.sigStatus));
    transfer_->behavior.settings.sequenceStateFolder = c.stateFolder.string();
    const WorkStatus status = std::make_shared<GetPackageManifestWork>(transfer_)->Run();
    EXPECT_EQ(status.result, c.result);
    EXPECT_EQ(ErrorOf(status), c.error);
    if (*c.reason) {
      auto data = std::dynamic_pointer_cast<TransferStatusData>(status.data);
      ASSERT_TRUE(data);
      EXPECT_EQ(data->GetReason().rfind(c.reason, 0), 0u) << data->GetReason();
    }
    if (c.result == WorkResult::Success) {
      // The verified statement travels with the package: its chunk digests reach the chunks.
      auto data = std::dynamic_pointer_cast<PackageStatusData>(status.data);
      ASSERT_TRUE(data && data->GetStatement());
      EXPECT_EQ(data->GetStatement()->files, statement.files);
    }
  }
  // The accepted sequence was kept: a lower one is refused from now on.
  const trust::SequenceVerdict verdict =
      trust::posix::FileSequenceState(scratch / "state").Accept("partner-7", "pkg-100", 6);
  EXPECT_FALSE(verdict.accepted);
  EXPECT_EQ(verdict.highest, 7u);
}

TEST_F(ManifestWorksTest, NodeListSucceedsAfterFailuresWithinItsRetries) {
  server_.SetFault("/nodes/partner-7.xml", Status(503), 3);
  auto work = std::make_shared<GetNodeListWork>(transfer_);
  const WorkStatus status = work->Run();
  ASSERT_EQ(status.result, WorkResult::Success);
  auto data = std::dynamic_pointer_cast<NodeListStatusData>(status.data);
  ASSERT_TRUE(data && data->GetNodeList());
  EXPECT_EQ(data->GetNodeList()->GetNodes().size(), 2u);
  EXPECT_EQ(server_.RequestCount(), 4u);

  // Five failures use up the four retries of one queueing; the next queueing (Reset) has a
  // fresh allowance.
  server_.ClearRequests();
  server_.SetFault("/nodes/partner-7.xml", Status(500), 5);
  work->Reset();
  EXPECT_EQ(work->Run().result, WorkResult::RetryableError);
  EXPECT_EQ(server_.RequestCount(), 5u);
  work->Reset();
  EXPECT_EQ(work->Run().result, WorkResult::Success);
}

// The geolocation: an answer that is missing or unreadable is no country (and the transfer goes
// on to the geofence), but a service that cannot be reached or fails waits for a retry, so that
// blocking the service cannot get a download past the geofence.
TEST_F(ManifestWorksTest, GeolocationContentFailuresGiveNoCountryNetworkFailuresRetry) {
  struct Case {
    const char* name;
    test::Fault fault;
    const char* body;  // replaces the answer when not null
    WorkResult result;
    TransferError error;
    const char* country;  // for Success
    size_t requests;
  };
  test::Fault none;
  test::Fault reset;
  reset.resetAfterBytes = 0;
  const Case kCases[] = {
      {"answer", none, nullptr, WorkResult::Success, TransferError::Geofenced, "SE", 1},
      {"404", Status(404), nullptr, WorkResult::Success, TransferError::Geofenced, "", 1},
      {"unreadable", none, "<html>", WorkResult::Success, TransferError::Geofenced, "", 1},
      {"no country", none, R"({"ip":"192.0.2.7"})", WorkResult::Success, TransferError::Geofenced,
       "", 1},
      {"503", Status(503), nullptr, WorkResult::RetryableError, TransferError::NetworkError, "", 2},
      {"reset", reset, nullptr, WorkResult::RetryableError, TransferError::NetworkError, "", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    server_.ClearFaults();
    server_.AddFile("/geo-location", c.body ? c.body : kGeolocation);
    server_.SetFault("/geo-location", c.fault);
    auto work = std::make_shared<GetGeolocationWork>(transfer_);
    const WorkStatus status = work->Run();
    EXPECT_EQ(status.result, c.result);
    EXPECT_EQ(ErrorOf(status), c.error);
    EXPECT_EQ(server_.RequestCount(), c.requests);
    if (status.result == WorkResult::Success) {
      auto data = std::dynamic_pointer_cast<GeolocationStatusData>(status.data);
      ASSERT_TRUE(data && data->GetGeolocation());
      EXPECT_EQ(data->GetGeolocation()->GetCountryCode(), c.country);
    }
  }
}

TEST_F(ManifestWorksTest, UnreachableGeolocationServiceIsANetworkError) {
  // A port that nothing listens on: take one from a server that has stopped.
  test::TestNodeServer gone;
  gone.Start();
  const std::string url = gone.Url("/geo-location");
  gone.Stop();
  JsonHttpGeolocationManifestFactory unreachable(Endpoint(url));
  transfer_->behavior.geolocationManifestFactory = &unreachable;
  const WorkStatus status = std::make_shared<GetGeolocationWork>(transfer_)->Run();
  EXPECT_EQ(status.result, WorkResult::RetryableError);
  EXPECT_EQ(ErrorOf(status), TransferError::NetworkError);
  EXPECT_TRUE(std::dynamic_pointer_cast<TransferExceptionData>(status.data));
}

// Interrupt aborts a fetch that hangs: the work ends Interrupted (and is queued again by the
// workflow) instead of waiting for the request's time-out.
TEST_F(ManifestWorksTest, InterruptAbortsAStalledFetch) {
  test::Fault stall;
  stall.stall = 20s;
  server_.SetFault("*", stall);
  std::vector<std::shared_ptr<SimpleWork>> works = {
      std::make_shared<GetPackageManifestWork>(transfer_),
      std::make_shared<GetNodeListWork>(transfer_),
      std::make_shared<GetGeolocationWork>(transfer_)};
  for (const auto& work : works) {
    server_.ClearRequests();
    auto result = std::async(std::launch::async, [work] { return work->Run(); });
    ASSERT_TRUE(server_.WaitForRequests(1, 5s));
    // The request has reached the server, so the source holds it; abort until the task ends.
    std::future_status state = std::future_status::timeout;
    for (int i = 0; i < 100 && state != std::future_status::ready; ++i) {
      work->SetInterrupted();
      work->Interrupt();
      state = result.wait_for(50ms);
    }
    ASSERT_EQ(state, std::future_status::ready);
    const WorkStatus status = result.get();
    EXPECT_EQ(status.result, WorkResult::Interrupted);
    EXPECT_FALSE(status.data);
  }
  server_.Stop();
}

TEST_F(ManifestWorksTest, DescriptionsNameTheWorkAndTheTransfer) {
  transfer_->params.versionId = "3.2.0";
  const std::pair<std::shared_ptr<Work>, const char*> kWorks[] = {
      {std::make_shared<GetPackageManifestWork>(transfer_), "GetPackageManifestWork"},
      {std::make_shared<GetNodeListWork>(transfer_), "GetNodeListWork"},
      {std::make_shared<GetGeolocationWork>(transfer_), "GetGeolocationWork"}};
  for (const auto& [work, name] : kWorks) {
    boost::property_tree::ptree tree;
    work->Describe(tree);
    EXPECT_EQ(tree.get<std::string>("name"), name);
    EXPECT_EQ(tree.get<std::string>("important"), "true");
    EXPECT_EQ(tree.get<std::string>("partnerId"), "partner-7");
    EXPECT_EQ(tree.get<std::string>("versionId"), "3.2.0");
    EXPECT_EQ(tree.get<std::string>("transferId"), "0123456789abcdef0123456789abcdef");
  }
}

}  // namespace
}  // namespace kiv
