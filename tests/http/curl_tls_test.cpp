// https requests: the peer's certificate and host name are always checked, against the system's
// store or the CA file the request factory was given; a check that fails is a failure whose
// details say TLS, never a success and never a body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "http/test_util.h"
#include "http/tls_test_server.h"
#include "kiv/http/curl_request.h"
#include "kiv/http/curl_request_factory.h"
#include "kiv/http/request.h"
#include "support/test_node_server.h"

namespace kiv::http {
namespace {

namespace fs = std::filesystem;
using kiv::test::Fault;
using kiv::test::TestNodeServer;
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

// A request that began over https follows a redirect only to https: an answer that sends it to
// plain http fails, naming both addresses, and the http server never hears from it. A request that
// began over http follows redirects to either scheme. The rule goes with each request's own URL,
// also when a pooled request is reset from one scheme to the other.
TEST_F(CurlTlsTest, RequestsMadeOverHttpsAreRedirectedOnlyToHttps) {
  TlsTestServer secure("IP:127.0.0.1", File("server.pem"));
  TestNodeServer plain;
  plain.AddFile("/small.txt", "plain");
  Fault toSecure;
  toSecure.redirectTo = secure.Url("/landing.xml");
  plain.SetFault("/to-https.xml", toSecure);
  plain.Start();
  secure.Redirect("/to-http.xml", plain.Url("/small.txt"));
  secure.Redirect("/to-https.xml", secure.Url("/landing.xml"));
  Fault toPlain;
  toPlain.redirectTo = "/small.txt";
  plain.SetFault("/to-http.xml", toPlain);

  struct Case {
    const char* name;
    std::string before;  // a request performed first on the same handle ("" = none)
    std::string url;
    std::string body;      // expected on success; "" = the request must fail
    std::string location;  // where the refused redirect pointed
  };
  const Case kCases[] = {
      {"https to http is refused", "", secure.Url("/to-http.xml"), "", plain.Url("/small.txt")},
      {"https to https is followed", "", secure.Url("/to-https.xml"), "hello", ""},
      {"http to https is followed", "", plain.Url("/to-https.xml"), "hello", ""},
      {"http to http is followed", "", plain.Url("/to-http.xml"), "plain", ""},
      {"https to http after an http request on the handle", plain.Url("/to-http.xml"),
       secure.Url("/to-http.xml"), "", plain.Url("/small.txt")},
      {"http to http after an https request on the handle", secure.Url("/to-https.xml"),
       plain.Url("/to-http.xml"), "plain", ""},
  };
  CurlRequestFactory factory(nullptr, File("server.pem"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Sink first;
    RequestParams params(c.before.empty() ? c.url : c.before, &first.writer);
    params.timeout = 10;
    const std::shared_ptr<Request> request = factory.Create(params, "");
    if (!c.before.empty()) {
      const RequestResult before = request->Perform();
      ASSERT_EQ(ToString(before.state), std::string("Success")) << before.errorDetails;
      params.url = c.url;
    }
    Sink sink;
    params.writer = &sink.writer;
    ASSERT_TRUE(request->Reset(params, ""));
    plain.ClearRequests();
    const RequestResult result = request->Perform();
    if (!c.body.empty()) {
      EXPECT_EQ(ToString(result.state), std::string("Success")) << result.errorDetails;
      EXPECT_EQ(sink.Text(), c.body);
      continue;
    }
    EXPECT_EQ(ToString(result.state), std::string("OtherError")) << result.errorDetails;
    EXPECT_EQ(result.errorDetails, "refused the redirect from " + c.url + " to " + c.location +
                                       ": a request made over https follows redirects only to "
                                       "https");
    EXPECT_EQ(result.httpResponseCode, 302);
    EXPECT_EQ(sink.Text(), "");
    EXPECT_EQ(plain.RequestCount(), 0u);
  }
}

TEST(RedirectProtocolsTest, FollowTheSchemeTheRequestBeganWith) {
  struct Case {
    const char* url;
    const char* protocols;
  };
  const Case kCases[] = {
      {"https://h/m.xml", "https"},     {"HTTPS://h/m.xml", "https"},
      {"http://h/m.xml", "http,https"}, {"h/m.xml", "http,https"},
      {"httpsx", "http,https"},         {"", "http,https"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(std::string(RedirectProtocols(c.url)), c.protocols) << c.url;
  }
}

}  // namespace
}  // namespace kiv::http
