// Proxies: the choice among a list, the environment variables and libproxy's answers.
#include <gtest/gtest.h>

#include <map>

#include "http/test_util.h"
#include "kiv/http/curl_request_factory.h"
#include "kiv/http/posix/automatic_proxy.h"
#include "kiv/http/posix/manual_proxy.h"
#include "kiv/http/posix/proxy_factory_impl.h"
#include "kiv/http/proxy_choice.h"
#include "kiv/http/round_robin_session_factory.h"
#include "kiv/http/session.h"
#include "support/test_node_server.h"

namespace kiv::http {
namespace {

using posix::ManualProxy;
using posix::ProxyFactoryImpl;

// Each case goes through both ChooseProxy and ManualProxy::ProxyForUrl, and both must give the
// same answer. Per the cases, an http= entry beats a general entry in any order. Entries for other
// schemes are ignored. Bypass patterns match the host alone, as a whole and case-sensitively. A
// leading * covers subdomains but not the bare suffix. A point is literal. Other regex characters
// keep their meaning, so "a?b.com" matches "ab.com". A pattern that does not compile bypasses
// nothing.
TEST(ProxyChoiceTest, PicksTheHttpProxyUnlessTheHostIsBypassed) {
  struct Case {
    const char* name;
    std::string url;
    std::string proxyList;
    std::string bypassList;
    std::string expected;
  };
  const Case kCases[] = {
      {"http entry wins", "http://a.com/x", "http=p1:8080;https=p2:8443", "", "p1:8080"},
      {"general entry", "http://a.com/x", "p3:3128", "", "p3:3128"},
      {"http entry before a general one", "http://a.com/", "p3:3128 http=p1:8080", "", "p1:8080"},
      {"first general entry", "http://a.com/", "p3:3128,p5:1", "", "p3:3128"},
      {"only other schemes", "http://a.com/", "ftp=p4:21", "", ""},
      {"empty list", "http://a.com/", "", "", ""},
      {"only separators", "http://a.com/", " ,;; ", "", ""},
      {"empty http entry", "http://a.com/", "http=", "", ""},
      {"colon only", "http://a.com/", ":", "", ""},
      {"two colons", "http://a.com/", "::", "", ""},
      {"url-style entry kept whole", "http://a.com/", "http://proxy:3128/", "",
       "http://proxy:3128/"},
      {"suffix bypass", "http://node.local/x", "p:1", "*.local", ""},
      {"suffix alone is not bypassed", "http://local/x", "p:1", "*.local", "p:1"},
      {"prefix bypass", "http://10.1.2.3:8080/x", "p:1", "<local>;10.*", ""},
      {"prefix needs the point", "http://100.1.2.3/x", "p:1", "10.*", "p:1"},
      {"exact host", "http://cdn.example/x", "p:1", "a.b, cdn.example", ""},
      {"point is literal", "http://cdnxexample/x", "p:1", "cdn.example", "p:1"},
      {"case-sensitive", "http://CDN.example/x", "p:1", "cdn.example", "p:1"},
      {"port and user are not the host", "http://u:pw@h.org:81/x", "p:1", "h.org", ""},
      {"everything", "http://any.host/", "p:1", "*", ""},
      {"broken pattern bypasses nothing", "http://a.com/", "p:1", "a(.com", "p:1"},
      {"regex meaning kept", "http://ab.com/", "p:1", "a?b.com", ""},
  };
  // The list and the bypass string are passed unchanged to both paths, so a case that fails on
  // only one of the two lines points to which implementation differs.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseProxy(c.url, c.proxyList, c.bypassList), c.expected);
    EXPECT_EQ(ManualProxy(c.proxyList, c.bypassList).ProxyForUrl(c.url), c.expected);
  }
}

// HostOfUrl drops the scheme, any user:password@ part, the port, the path and the query. It keeps
// an IPv6 address with its brackets. A string without a scheme still yields its host, and an empty
// URL yields an empty host.
TEST(ProxyChoiceTest, HostOfUrl) {
  const std::pair<std::string, std::string> kCases[] = {
      {"http://a.b/c", "a.b"}, {"https://u:p@h:8080/x?y", "h"}, {"http://[::1]:80/", "[::1]"},
      {"http://h?q", "h"},     {"h.example:81", "h.example"},   {"", ""},
  };
  for (const auto& [url, host] : kCases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(HostOfUrl(url), host);
  }
}

// The environment lookup is injected, so the host's real variables never leak in. The cases fix
// the order http_proxy, HTTP_PROXY, all_proxy, ALL_PROXY. An empty value counts as unset, and
// no_proxy is read before NO_PROXY. Each no_proxy name becomes "name;*.name" with any leading
// point dropped, and the pairs are joined by ';'. For example, ".example.com, localhost" gives
// "example.com;*.example.com;localhost;*.localhost", while "*" stays "*".
TEST(ProxyFactoryImplTest, EnvironmentGivesAManualProxy) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string url;
    std::string expectedProxy;   // for url
    std::string expectedBypass;  // the bypass list built from no_proxy
  };
  const Case kCases[] = {
      {"http_proxy", {{"http_proxy", "http://p:3128"}}, "http://a.com/", "http://p:3128", ""},
      {"http_proxy first",
       {{"http_proxy", "p1:1"}, {"HTTP_PROXY", "p2:2"}, {"all_proxy", "p3:3"}},
       "http://a.com/",
       "p1:1",
       ""},
      {"upper case", {{"HTTP_PROXY", "p2:2"}, {"ALL_PROXY", "p4:4"}}, "http://a.com/", "p2:2", ""},
      {"all_proxy", {{"all_proxy", "p3:3"}, {"ALL_PROXY", "p4:4"}}, "http://a.com/", "p3:3", ""},
      {"ALL_PROXY", {{"ALL_PROXY", "p4:4"}}, "http://a.com/", "p4:4", ""},
      {"empty value is not set",
       {{"http_proxy", ""}, {"all_proxy", "p3:3"}},
       "http://a.com/",
       "p3:3",
       ""},
      {"no_proxy domain",
       {{"http_proxy", "p:1"}, {"no_proxy", "example.com"}},
       "http://cdn.example.com/",
       "",
       "example.com;*.example.com"},
      {"no_proxy domain itself",
       {{"http_proxy", "p:1"}, {"no_proxy", ".example.com, localhost"}},
       "http://example.com/",
       "",
       "example.com;*.example.com;localhost;*.localhost"},
      {"no_proxy other host",
       {{"http_proxy", "p:1"}, {"no_proxy", "example.com"}},
       "http://example.org/",
       "p:1",
       "example.com;*.example.com"},
      {"NO_PROXY", {{"http_proxy", "p:1"}, {"NO_PROXY", "*"}}, "http://a.com/", "", "*"},
      {"no_proxy first",
       {{"http_proxy", "p:1"}, {"no_proxy", "a.com"}, {"NO_PROXY", "*"}},
       "http://b.com/",
       "p:1",
       "a.com;*.a.com"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The lambda returns nullptr for a name missing from the map, so it reads as unset. The
    // returned pointer stays valid because it points into kCases, which outlives the factory built
    // inside the loop body.
    ProxyFactoryImpl factory(posix::ProxyTimeouts{}, [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    // ASSERT_TRUE stops the case if the environment did not produce a ManualProxy. A null result
    // would make the calls below dereference nothing.
    auto proxy = std::dynamic_pointer_cast<ManualProxy>(factory.Create());
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->GetBypassList(), c.expectedBypass);
    EXPECT_EQ(proxy->ProxyForUrl(c.url), c.expectedProxy);
  }
}

// no_proxy entries as curl and most tools take them: a port limits the entry to that port of
// the host (the scheme's default port when the URL names none), an address with a prefix length
// covers a network of IP literals, and IPv6 addresses are written without brackets.
TEST(ProxyFactoryImplTest, NoProxyEntriesWithAPortOrANetworkMatch) {
  // direct is true when the URL must bypass the proxy, so ProxyForUrl has to return "" rather than
  // "p:1".
  struct Case {
    const char* noProxy;
    const char* url;
    bool direct;
  };
  const Case kCases[] = {
      {"host.example:8080", "http://host.example:8080/x", true},
      {"host.example:8080", "http://host.example/x", false},
      {"host.example:8080", "http://host.example:8081/x", false},
      {"host.example:8080", "http://cdn.host.example:8080/x", true},
      {".host.example:8080", "http://host.example:8080/x", true},
      {"host.example:80", "http://host.example/x", true},
      {"host.example:443", "https://host.example/x", true},
      {"host.example:443", "http://host.example/x", false},
      {"127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
      {"127.0.0.1:8080", "http://127.0.0.1:9090/x", false},
      {"10.0.0.0/8", "http://10.20.30.40/x", true},
      {"10.0.0.0/8", "http://10.20.30.40:8080/x", true},
      {"10.0.0.0/8", "http://11.0.0.1/x", false},
      {"10.0.0.0/8", "http://10.example/x", false},
      {"192.168.1.0/24", "http://192.168.1.77/x", true},
      {"192.168.1.0/24", "http://192.168.2.1/x", false},
      {"192.168.1.128/25", "http://192.168.1.127/x", false},
      {"0.0.0.0/0", "http://8.8.8.8/x", true},
      {"10.0.0.0/33", "http://10.0.0.1/x", false},
      {"::1", "http://[::1]:8080/x", true},
      {"::1", "http://[::2]/x", false},
      {"fd00::/8", "http://[fd12::1]/x", true},
      {"fd00::/8", "http://[fe80::1]/x", false},
      {"fd00::/8", "http://10.0.0.1/x", false},
      {"[::1]:8080", "http://[::1]:8080/x", true},
      {"[::1]:8080", "http://[::1]:9090/x", false},
      {"example.org, 10.0.0.0/8 ,a.example:81", "http://a.example:81/", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.noProxy) + " / " + c.url);
    // Only http_proxy and no_proxy are set, so every case has the same proxy. The only variable
    // between cases is whether no_proxy sends the URL direct.
    ProxyFactoryImpl factory(posix::ProxyTimeouts{}, [&c](const char* name) -> const char* {
      if (std::string(name) == "http_proxy") return "p:1";
      if (std::string(name) == "no_proxy") return c.noProxy;
      return nullptr;
    });
    auto proxy = factory.Create();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->ProxyForUrl(c.url), c.direct ? "" : "p:1");
  }
}

// With no variables set, the result depends on the machine. Either an AutomaticProxy, for the
// desktop settings through libproxy, or an EmptyProxy is accepted, but never a ManualProxy.
TEST(ProxyFactoryImplTest, WithoutEnvironmentUsesTheDesktopSettingsOrGoesDirect) {
  ProxyFactoryImpl factory(posix::ProxyTimeouts{},
                           [](const char*) -> const char* { return nullptr; });
  const std::shared_ptr<Proxy> proxy = factory.Create();
  ASSERT_TRUE(proxy);
  EXPECT_TRUE(std::dynamic_pointer_cast<posix::AutomaticProxy>(proxy) ||
              std::dynamic_pointer_cast<EmptyProxy>(proxy));
}

TEST(AutomaticProxyTest, LibproxyAnswersFeedTheChoice) {
  struct Case {
    const char* name;
    std::vector<const char*> answers;
    std::string expected;
  };
  const Case kCases[] = {
      {"direct", {"direct://"}, ""},
      {"http proxy", {"http://p:8080", "direct://"}, "http://p:8080"},
      {"socks skipped", {"socks5://s:1080", "http://p:8080"}, "http://p:8080"},
      {"socks then direct", {"socks://s:1080", "direct://"}, ""},
      {"nothing usable", {"socks://s:1080"}, ""},
      {"no answers", {}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> answers = c.answers;
    // The answers are read up to a null entry, so the vector needs this terminator. A null array
    // is checked separately below.
    answers.push_back(nullptr);
    EXPECT_EQ(posix::AutomaticProxy::ChooseFromAnswers("http://a.com/x", answers.data()),
              c.expected);
  }
  EXPECT_EQ(posix::AutomaticProxy::ChooseFromAnswers("http://a.com/x", nullptr), "");
}

// A closed port on 127.0.0.1: whatever is sent there is refused at once, on any machine.
uint16_t ClosedPort() {
  kiv::test::TestNodeServer server;
  server.Start();
  // The port is read while the server still holds it. After Stop nothing listens on it, so
  // connections there are refused.
  const uint16_t port = server.Port();
  server.Stop();
  return port;
}

// libproxy answers "direct://" when the PAC script or WPAD cannot be fetched, the same answer
// as a working configuration that says DIRECT. What can be observed is whether the configured
// script answers: a script that does not is a failed detection, as the flag shows.
TEST(AutomaticProxyTest, AConfiguredScriptThatDoesNotAnswerIsAFailedDetection) {
  // This server counts fetches of the scripts. The one script it serves answers DIRECT, so a
  // working configuration and a failed one both give "" for the first URL. Only DetectionFailed
  // tells them apart.
  kiv::test::TestNodeServer scripts;
  scripts.AddFile("/proxy.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }");
  scripts.Start();
  // Script URLs built on this base point at the closed port, so their fetches never reach the
  // scripts server.
  const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    const char* name;
    posix::AutomaticProxyConfig config;
    bool failed;
    // Script fetches of a second request: a configured script is tried again until it answers,
    // WPAD is given up after its first failure, and a script that answered is not fetched again
    // (libproxy keeps it). -1: not counted.
    int secondFetches;
  };
  // The configuration is given positionally: the auto-detect flag, then the configured script URL,
  // then the URL that WPAD fetches. Cases with an unreachable host use -1, because their fetches
  // never reach the scripts server and cannot be counted there.
  const Case kCases[] = {
      {"PAC script answers", {false, scripts.Url("/proxy.pac"), ""}, false, 0},
      {"PAC script missing", {false, scripts.Url("/missing.pac"), ""}, true, 1},
      {"PAC host does not answer", {false, dead + "/proxy.pac", ""}, true, -1},
      {"WPAD answers", {true, "", scripts.Url("/proxy.pac")}, false, 0},
      {"WPAD script missing", {true, "", scripts.Url("/wpad.dat")}, true, 0},
      {"WPAD host does not answer", {true, "", dead + "/wpad.dat"}, true, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    posix::AutomaticProxy proxy(posix::ProxyTimeouts{}, c.config);
    // Without a libproxy factory nothing can be detected, so the whole test is skipped rather than
    // passed on a fallback.
    if (!proxy.HasFactory()) GTEST_SKIP() << "no libproxy factory";
    // A failed detection goes direct; otherwise libproxy's answer counts.
    const std::string first = proxy.ProxyForUrl("http://a.example/x");
    EXPECT_EQ(proxy.DetectionFailed(), c.failed);
    if (c.failed) {
      EXPECT_EQ(first, "");
    }
    // Clearing the server's log here makes RequestCount cover only the fetches caused by the
    // second lookup.
    scripts.ClearRequests();
    const std::string second = proxy.ProxyForUrl("http://a.example/y");
    EXPECT_EQ(proxy.DetectionFailed(), c.failed);
    if (c.failed) {
      EXPECT_EQ(second, "");
    }
    if (c.secondFetches >= 0) {
      EXPECT_EQ(scripts.RequestCount(), static_cast<size_t>(c.secondFetches));
    }
  }
}

// libproxy's own forms of the proxy variables ("pac+<script URL>", "wpad://") name an automatic
// configuration, not a proxy.
TEST(ProxyFactoryImplTest, PacAndWpadVariablesGiveAnAutomaticProxy) {
  struct Case {
    const char* value;
    bool autoDetect;
    std::string configUrl;
  };
  const Case kCases[] = {
      {"pac+http://127.0.0.1:1/proxy.pac", false, "http://127.0.0.1:1/proxy.pac"},
      {"wpad://", true, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    ProxyFactoryImpl factory(posix::ProxyTimeouts{}, [&c](const char* name) -> const char* {
      return std::string(name) == "http_proxy" ? c.value : nullptr;
    });
    const std::shared_ptr<Proxy> proxy = factory.Create();
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(std::dynamic_pointer_cast<ManualProxy>(proxy));
    auto automatic = std::dynamic_pointer_cast<posix::AutomaticProxy>(proxy);
    // A factory built without libproxy support falls back to EmptyProxy. That still satisfies the
    // rule that these values never yield a ManualProxy.
    if (!automatic) {
      EXPECT_TRUE(std::dynamic_pointer_cast<EmptyProxy>(proxy));
      continue;
    }
    EXPECT_EQ(automatic->GetConfig().autoDetect, c.autoDetect);
    EXPECT_EQ(automatic->GetConfig().configUrl, c.configUrl);
  }
}

// The session's proxy decision reaches libcurl: a request goes through the configured proxy,
// and a bypassed host goes direct.
TEST(ProxyRequestTest, RequestsGoThroughTheSessionsProxy) {
  kiv::test::TestNodeServer origin;
  origin.AddFile("/x.bin", "payload");
  origin.Start();
  kiv::test::TestNodeServer proxy;
  // With the proxy mode on, this server forwards requests and counts them. expectedProxied is
  // therefore 1 when the request went through it and 0 when the request went straight to origin.
  proxy.EnableProxy(true);
  proxy.Start();

  struct Case {
    const char* name;
    std::string noProxy;
    size_t expectedProxied;
  };
  const std::string originPort = origin.Host().substr(origin.Host().rfind(':'));
  const Case kCases[] = {{"through the proxy", "", 1},
                         {"bypassed", "127.0.0.1", 0},
                         {"bypassed on its port", "127.0.0.1" + originPort, 0},
                         {"another port", "127.0.0.1:1", 1},
                         {"bypassed network", "127.0.0.0/8", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    proxy.ClearRequests();
    const std::string proxyUrl = "http://" + proxy.Host();
    // The lambda captures proxyUrl and c by reference. Both outlive the factory and the request,
    // which live only within this iteration.
    ProxyFactoryImpl proxies(posix::ProxyTimeouts{}, [&](const char* name) -> const char* {
      if (std::string(name) == "http_proxy") return proxyUrl.c_str();
      if (std::string(name) == "no_proxy") return c.noProxy.c_str();
      return nullptr;
    });
    CurlRequestFactory factory(&proxies);
    RoundRobinSessionFactory sessions;
    testing::Sink sink;
    auto request =
        factory.CreateRequest(RequestParams(origin.Url("/x.bin"), &sink.writer), sessions.Create());
    const RequestResult result = request->Perform();
    // Both the proxied and the direct paths must deliver the body. The proxy's request count is
    // the only thing that tells the cases apart.
    EXPECT_EQ(result.state, State::Success) << result.errorDetails;
    EXPECT_EQ(sink.Text(), "payload");
    EXPECT_EQ(proxy.RequestCount(), c.expectedProxied);
  }
}

}  // namespace
}  // namespace kiv::http
