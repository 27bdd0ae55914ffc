// The test download node itself: ranges, faults, prompt stops and the forward proxy.
#include "support/test_node_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "kiv/http/curl_request.h"
#include "kiv/http/stringstream_writer.h"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Sends a raw request and reads the answer until the server closes (at most 10 s).
std::string Exchange(uint16_t port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // SO_RCVTIMEO limits how long a read waits for data, so a server that stops sending ends the
  // loop below with an error instead of hanging the test.
  timeval limit{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  asio::write(socket, asio::buffer(request));
  std::string answer;
  char buffer[4096];
  boost::system::error_code ec;
  // The loop ends on the first error of any kind. That is end of stream once the server closes
  // (Get asks for Connection: close), a reset, or the time-out; whatever arrived before it stays
  // in answer, which is how a cut-short body is still seen.
  while (true) {
    const size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec) break;
    answer.append(buffer, n);
  }
  return answer;
}

// Each header in extraHeaders must end with its own CRLF; the final CRLF ends the head.
// Connection: close makes the server close after one answer, so Exchange returns.
std::string Get(const std::string& target, const std::string& extraHeaders = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extraHeaders + "\r\n";
}

// The body is everything after the first blank line, e.g. "HTTP/1.1 200 OK\r\n...\r\n\r\nabc"
// gives "abc"; an answer with no complete head gives an empty body.
std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// With no CRLF, find returns npos and substr keeps the whole answer; an empty answer gives an
// empty status line.
std::string StatusLineOf(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

class TestNodeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep concurrent runs and tests apart. The server root is pkg, and
    // secret.txt sits one level above it so a "/../" target can try to reach it.
    root_ = std::filesystem::temp_directory_path() /
            ("kiv_node_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "pkg");
    // Ten bytes, so every Content-Range in the table below ends in "/10".
    std::ofstream(root_ / "pkg" / "disk.bin", std::ios::binary) << "0123456789";
    std::ofstream(root_ / "secret.txt") << "secret";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
};

TEST_F(TestNodeServerTest, ServesFilesAndSingleRanges) {
  TestNodeServer server(root_ / "pkg");
  server.AddFile("/mem.bin", "abcdefghij");
  server.Start();
  struct Case {
    const char* name;
    std::string target;
    std::string range;
    std::string status;
    std::string body;
    std::string contentRange;
  };
  const Case kCases[] = {
      {"disk file", "/disk.bin", "", "HTTP/1.1 200 OK", "0123456789", ""},
      {"memory file", "/mem.bin", "", "HTTP/1.1 200 OK", "abcdefghij", ""},
      {"percent-encoded path", "/m%65m.bin?query=1", "", "HTTP/1.1 200 OK", "abcdefghij", ""},
      {"closed range", "/disk.bin", "bytes=2-4", "HTTP/1.1 206 Partial Content", "234",
       "bytes 2-4/10"},
      {"open range", "/disk.bin", "bytes=7-", "HTTP/1.1 206 Partial Content", "789",
       "bytes 7-9/10"},
      {"suffix range", "/mem.bin", "bytes=-2", "HTTP/1.1 206 Partial Content", "ij",
       "bytes 8-9/10"},
      {"range past the end is clipped", "/mem.bin", "bytes=8-100", "HTTP/1.1 206 Partial Content",
       "ij", "bytes 8-9/10"},
      {"unsatisfiable", "/mem.bin", "bytes=10-12", "HTTP/1.1 416 Range Not Satisfiable", "",
       "bytes */10"},
      {"several ranges are ignored", "/mem.bin", "bytes=0-1,4-5", "HTTP/1.1 200 OK", "abcdefghij",
       ""},
      {"malformed range is ignored", "/mem.bin", "bytes=5-2", "HTTP/1.1 200 OK", "abcdefghij", ""},
      {"missing", "/none.bin", "", "HTTP/1.1 404 Not Found", "not found\n", ""},
      {"no escape from the root", "/../secret.txt", "", "HTTP/1.1 404 Not Found", "not found\n",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string answer =
        Exchange(server.Port(), Get(c.target, c.range.empty() ? "" : "Range: " + c.range + "\r\n"));
    EXPECT_EQ(StatusLineOf(answer), c.status);
    EXPECT_EQ(BodyOf(answer), c.body);
    // Cases with an empty contentRange do not check that the header is absent.
    if (!c.contentRange.empty()) {
      EXPECT_NE(answer.find("Content-Range: " + c.contentRange + "\r\n"), std::string::npos);
    }
  }
}

// Order of the nine requests: the path fault answers 1 and 2 with 503, 3 is clean, the number
// faults take 4 and 5, the one-shot redirect takes 6, 7 is the POST, the one-shot "*" fault gives
// 500 to 8, and 9 finds no fault and no file.
TEST_F(TestNodeServerTest, RecordsRequestsAndAppliesFaultsByPathAndNumber) {
  TestNodeServer server;
  server.AddFile("/f", "abcdef");
  server.Start();
  Fault unavailable;
  unavailable.status = 503;
  Fault corrupt;
  corrupt.corruptAt = 2;
  Fault ignoreRange;
  ignoreRange.ignoreRange = true;
  server.SetFault("/f", unavailable, 2);
  server.SetFaultForRequest(4, corrupt);
  server.SetFaultForRequest(5, ignoreRange);
  const std::string kStatus503 = "HTTP/1.1 503 Service Unavailable";
  EXPECT_EQ(StatusLineOf(Exchange(server.Port(), Get("/f"))), kStatus503);
  EXPECT_EQ(StatusLineOf(Exchange(server.Port(), Get("/f"))), kStatus503);
  EXPECT_EQ(BodyOf(Exchange(server.Port(), Get("/f"))), "abcdef");
  // Request 4 flips every bit of offset 2: 'c' is 0x63, so it becomes 0x9c. The literal is split
  // because "\x9cdef" would read d, e and f as more hex digits of the escape.
  EXPECT_EQ(BodyOf(Exchange(server.Port(), Get("/f"))), std::string("ab\x9c"
                                                                    "def"));
  // Request 5 asks for bytes 1-2, but ignoreRange answers 200 with all six bytes.
  EXPECT_EQ(BodyOf(Exchange(server.Port(), Get("/f", "Range: bytes=1-2\r\n"))), "abcdef");
  Fault redirect;
  redirect.redirectTo = "/elsewhere";
  server.SetFault("/f", redirect, 1);
  const std::string answer = Exchange(server.Port(), Get("/f"));
  EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 302 Found");
  EXPECT_NE(answer.find("Location: /elsewhere\r\n"), std::string::npos);

  // Content-Length 7 matches the seven bytes of {"a":1}. The answer is ignored; only the recorded
  // request (index 6) is checked.
  Exchange(server.Port(),
           "POST /post HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
           "Content-Type: application/json\r\nUser-Agent: ua\r\n"
           "Content-Length: 7\r\n\r\n{\"a\":1}");
  Fault down;
  down.status = 500;
  // "/other" has no rule of its own, so the "*" rule applies once; request 9 then gets a plain
  // 404.
  server.SetFault("*", down, 1);
  EXPECT_EQ(StatusLineOf(Exchange(server.Port(), Get("/other"))),
            "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(StatusLineOf(Exchange(server.Port(), Get("/other"))), "HTTP/1.1 404 Not Found");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 9u);
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].number, i + 1);
  EXPECT_EQ(requests[4].range, "bytes=1-2");
  EXPECT_EQ(requests[4].Header("range"), "bytes=1-2");
  EXPECT_EQ(requests[6].method, "POST");
  EXPECT_EQ(requests[6].path, "/post");
  EXPECT_EQ(requests[6].body, "{\"a\":1}");
  EXPECT_EQ(requests[6].contentType, "application/json");
  EXPECT_EQ(requests[6].userAgent, "ua");
  // Each Exchange opens a new connection, so nine requests came on nine connections.
  EXPECT_EQ(server.ConnectionCount(), 9u);
}

TEST_F(TestNodeServerTest, ResetCutsTheBodyShort) {
  TestNodeServer server;
  // The file is much larger than 10 bytes, so the reset comes well before the body could end.
  server.AddFile("/f", std::string(100000, 'x'));
  server.Start();
  Fault reset;
  reset.resetAfterBytes = 10;
  server.SetFault("/f", reset);
  const std::string answer = Exchange(server.Port(), Get("/f"));
  EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK");
  // At most 10 bytes, not exactly 10: a reset may drop bytes the client had not read yet. The
  // status line still arrives because the headers go first.
  EXPECT_LE(BodyOf(answer).size(), 10u);
}

// A node past the range: no Content-Length, the range's bytes, then the extra until it closes;
// a wrong label keeps the range's bytes. BytesSent counts what went out, heads included.
TEST_F(TestNodeServerTest, ExtraBytesAndAWrongContentRange) {
  TestNodeServer server;
  server.AddFile("/f", "0123456789");
  server.Start();
  Fault endless;
  endless.extraBytes = 100000;
  // Used once, so BytesSent below counts only this answer and the /g one.
  server.SetFault("/f", endless, 1);
  Fault label;
  label.contentRange = "bytes 0-1/3";
  server.SetFault("/g", label);
  // The fault is keyed by path alone, so setting it before the file exists is enough.
  server.AddFile("/g", "abcdef");

  const std::string answer = Exchange(server.Port(), Get("/f", "Range: bytes=2-4\r\n"));
  EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
  EXPECT_NE(answer.find("Content-Range: bytes 2-4/10\r\n"), std::string::npos);
  const std::string body = BodyOf(answer);
  // 3 range bytes ("234" of offsets 2-4) plus 100000 extra bytes, ended only by the close since
  // there is no Content-Length.
  ASSERT_EQ(body.size(), 3u + 100000u);
  EXPECT_EQ(body.substr(0, 3), "234");
  // Every byte after the range has the same filler value.
  EXPECT_EQ(body.find_first_not_of('\x5a', 3), std::string::npos);
  // The head and body of the one answer so far, byte for byte as the client read them.
  EXPECT_EQ(server.BytesSent(), answer.size());

  const std::string labelled = Exchange(server.Port(), Get("/g", "Range: bytes=3-5\r\n"));
  EXPECT_NE(labelled.find("Content-Range: bytes 0-1/3\r\n"), std::string::npos);
  EXPECT_NE(labelled.find("Content-Length: 3\r\n"), std::string::npos);
  // The label claims 0-1/3, yet the body and Content-Length follow the true range 3-5 of "abcdef".
  EXPECT_EQ(BodyOf(labelled), "def");
  EXPECT_EQ(server.BytesSent(), answer.size() + labelled.size());
}

TEST_F(TestNodeServerTest, StopEndsStalledAndSlowTransfersPromptly) {
  struct Case {
    const char* name;
    Fault fault;
  };
  Fault stall;
  // The three ways to hold a client: silence before the status line, silence after 3 body bytes,
  // and 8 bytes at 1 byte per second.
  stall.stall = 60s;
  Fault stallInBody;
  stallInBody.stall = 60s;
  stallInBody.stallAfterBytes = 3;
  Fault slow;
  slow.bytesPerSecond = 1;
  const Case kCases[] = {{"stall", stall}, {"stall in the body", stallInBody}, {"slow", slow}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestNodeServer server;
    server.AddFile("/f", "abcdefgh");
    server.SetFault("/f", c.fault);
    server.Start();
    std::stringstream stream;
    kiv::http::StringstreamWriter writer(&stream);
    kiv::http::CurlRequest request(kiv::http::RequestParams(server.Url("/f"), &writer), "");
    auto performed = std::async(std::launch::async, [&] { return request.Perform(); });
    // Polls for at most 1000 × 5 ms, about 5 s, until the client's request has arrived.
    for (int i = 0; i < 1000 && server.RequestCount() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.RequestCount(), 1u);
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    // The stalls last 60 s, so returning well within 10 s shows Stop cut them instead of waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_EQ(performed.wait_for(10s), std::future_status::ready);
    // The client saw its connection closed mid-answer, so the transfer must not count as a
    // success.
    EXPECT_NE(performed.get().state, kiv::http::State::Success);
  }
}

// The forward proxy reaches only this machine's 127.0.0.1: a stray URL in a test never leaves
// the machine, and never holds the proxy (or Stop) up in a slow connect.
TEST_F(TestNodeServerTest, ForwardProxyReachesOnly127001) {
  TestNodeServer origin;
  origin.AddFile("/f", "origin");
  origin.Start();
  TestNodeServer proxy;
  proxy.EnableProxy(true);
  proxy.Start();
  const std::string port = std::to_string(origin.Port());
  struct Case {
    std::string target;
    std::string status;
  };
  const Case kCases[] = {
      {"http://127.0.0.1:" + port + "/f", "HTTP/1.1 200 OK"},
      {"http://localhost:" + port + "/f", "HTTP/1.1 403 Forbidden"},
      {"http://127.0.0.2:" + port + "/f", "HTTP/1.1 403 Forbidden"},
      {"http://[::1]:" + port + "/f", "HTTP/1.1 403 Forbidden"},
      {"http://192.0.2.1/f", "HTTP/1.1 403 Forbidden"},
      {"http://no-such-host.invalid/f", "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    // Exchange gives up after 10 s: a proxy stuck in a connect fails the case.
    const std::string answer = Exchange(proxy.Port(), Get(c.target));
    EXPECT_EQ(StatusLineOf(answer), c.status);
    if (c.status == "HTTP/1.1 200 OK") {
      EXPECT_EQ(BodyOf(answer), "origin");
    }
  }
  // The five refused targets never reached the origin; only the allowed one did.
  EXPECT_EQ(origin.RequestCount(), 1u);
}

// A connection's thread is released when the connection ends, not kept until Stop.
TEST_F(TestNodeServerTest, ConnectionThreadsEndWithTheirConnections) {
  TestNodeServer server;
  server.AddFile("/f", "x");
  server.Start();
  for (int i = 0; i < 20; ++i) {
    // Twenty sequential connections, each closed by the server after its one answer.
    EXPECT_EQ(BodyOf(Exchange(server.Port(), Get("/f"))), "x");
  }
  // The server closes each connection before its thread is done: wait for the last to end.
  for (int i = 0; i < 1000 && server.ConnectionThreadCount() > 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(server.ConnectionThreadCount(), 0u);
  // The thread count falls back to 0 while the connection counter keeps all 20.
  EXPECT_EQ(server.ConnectionCount(), 20u);
}

}  // namespace
}  // namespace kiv::test
