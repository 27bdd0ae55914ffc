// https requests: the peer's certificate and host name are always checked, against the system's
// store or the CA file the request factory was given; a check that fails is a failure whose
// details say TLS, never a success and never a body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "http/test_util.h"
#include "http/tls_test_server.h"
#include "kiv/http/curl_request_factory.h"
#include "kiv/http/request.h"

namespace kiv::http {
namespace {

namespace fs = std::filesystem;
using kiv::test::TlsTestServer;
using testing::Sink;

class CurlTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() /
               ("kiv-curl-tls-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  std::string File(const char* name) const { return (scratch_ / name).string(); }

  fs::path scratch_;
};

TEST_F(CurlTlsTest, PeerIsCheckedAgainstTheCaFile) {
  TlsTestServer server("IP:127.0.0.1", File("server.pem"));
  TlsTestServer otherName("DNS:other.example", File("other-name.pem"));
  // Only its certificate is used: a CA that did not issue the server's.
  TlsTestServer stranger("IP:127.0.0.1", File("stranger.pem"));
  struct Case {
    const char* name;
    std::string url;
    std::string caFile;
    bool verifies;
  };
  const Case kCases[] = {
      {"the CA that issued it", server.Url("/m.xml"), File("server.pem"), true},
      {"the system's store, which does not know it", server.Url("/m.xml"), "", false},
      {"another CA", server.Url("/m.xml"), File("stranger.pem"), false},
      {"a CA file that is missing", server.Url("/m.xml"), File("missing.pem"), false},
      {"the right CA, but issued for another name", otherName.Url("/m.xml"),
       File("other-name.pem"), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CurlRequestFactory factory(nullptr, c.caFile);
    Sink sink;
    RequestParams params(c.url, &sink.writer);
    params.timeout = 10;
    const RequestResult result = factory.Create(params, "")->Perform();
    if (c.verifies) {
      EXPECT_EQ(ToString(result.state), std::string("Success")) << result.errorDetails;
      EXPECT_EQ(sink.Text(), "hello");
    } else {
      EXPECT_NE(ToString(result.state), std::string("Success"));
      EXPECT_EQ(result.errorDetails.rfind("TLS: libcurl error ", 0), 0u) << result.errorDetails;
      EXPECT_EQ(sink.Text(), "");
    }
  }
  EXPECT_EQ(server.Answered(), 1);
  EXPECT_EQ(otherName.Answered(), 0);
}

// A pooled request is reset for every use; its CA file must outlast the reset, or a reused
// request would check against the system's store (and fail) from its second use on.
TEST_F(CurlTlsTest, ReusedRequestKeepsItsCaFile) {
  TlsTestServer server("IP:127.0.0.1", File("server.pem"));
  CurlRequestFactory factory(nullptr, File("server.pem"));
  Sink first;
  const std::shared_ptr<Request> request =
      factory.Create(RequestParams(server.Url("/a.xml"), &first.writer), "");
  EXPECT_EQ(ToString(request->Perform().state), std::string("Success"));
  Sink second;
  ASSERT_TRUE(request->Reset(RequestParams(server.Url("/b.xml"), &second.writer), ""));
  const RequestResult again = request->Perform();
  EXPECT_EQ(ToString(again.state), std::string("Success")) << again.errorDetails;
  EXPECT_EQ(second.Text(), "hello");
  EXPECT_EQ(server.Answered(), 2);
}

}  // namespace
}  // namespace kiv::http
