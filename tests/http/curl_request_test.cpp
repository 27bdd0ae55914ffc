// libcurl requests against the test node: bodies, ranges, failures, time-outs and cancel.
#include "kiv/http/curl_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "http/test_util.h"
#include "kiv/settings/constants.h"
#include "support/test_node_server.h"

namespace kiv::http {
namespace {

using namespace std::chrono_literals;
using kiv::test::Fault;
using kiv::test::TestNodeServer;
using testing::Pattern;
using testing::Sink;

// A 100000-byte body. Cases below count against this size, such as the 99999-byte limit and the
// range from 99990.
const std::string kBody = Pattern(100000);

// Each test starts a TestNodeServer serving two files. Params aims a request at it with the
// fixture's sink as the writer.
class CurlRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.AddFile("/data/file.bin", kBody);
    server_.AddFile("/small.txt", "hello");
    server_.Start();
  }

  RequestParams Params(const std::string& path) {
    return RequestParams(server_.Url(path), &sink_.writer);
  }

  bool WaitForRequests(size_t n) { return server_.WaitForRequests(n, 10s); }

  TestNodeServer server_;
  Sink sink_;
};

TEST_F(CurlRequestTest, FetchesBodiesAndRangesWithTheRightHeaders) {
  struct Case {
    const char* name;
    int64_t lower;
    int64_t upper;
    std::string acceptEncoding;
    std::string expectedRange;     // the Range header the server must see ("" = none)
    std::string expectedEncoding;  // the Accept-Encoding header the server must see
    std::string expectedBody;
    int expectedCode;
  };
  // An upper bound becomes an inclusive "bytes=lower-upper", so 10..19 is 10 bytes with status
  // 206. With kNoRangeUpper, lower 0 sends no Range and gets 200, while lower 99990 sends the open
  // "bytes=99990-" for the last 10 bytes. Accept-Encoding reaches the server only when no range is
  // asked for.
  const Case kCases[] = {
      {"whole body", 0, RequestParams::kNoRangeUpper, "", "", "", kBody, 200},
      {"inner range", 10, 19, "", "bytes=10-19", "", kBody.substr(10, 10), 206},
      {"range from zero", 0, 99, "", "bytes=0-99", "", kBody.substr(0, 100), 206},
      {"range to the end", 99990, RequestParams::kNoRangeUpper, "", "bytes=99990-", "",
       kBody.substr(99990), 206},
      {"encoding without range", 0, RequestParams::kNoRangeUpper, "identity", "", "identity", kBody,
       200},
      {"range wins over encoding", 5, 9, "identity", "bytes=5-9", "", kBody.substr(5, 5), 206},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    RequestParams params(server_.Url("/data/file.bin"), &sink.writer);
    params.rangeLower = c.lower;
    params.rangeUpper = c.upper;
    params.acceptEncoding = c.acceptEncoding;
    server_.ClearRequests();
    // The second argument is the proxy. Empty means the request goes direct, as the proxy test at
    // the end relies on.
    CurlRequest request(params, "");
    const RequestResult result = request.Perform();
    EXPECT_EQ(ToString(result.state), std::string("Success")) << result.errorDetails;
    EXPECT_EQ(result.httpResponseCode, c.expectedCode);
    EXPECT_EQ(result.bytesWritten, c.expectedBody.size());
    EXPECT_TRUE(sink.Text() == c.expectedBody);
    EXPECT_EQ(result.ip, "127.0.0.1");
    EXPECT_TRUE(result.errorDetails.empty());
    // The time to the first byte is never reported as longer than the whole request.
    EXPECT_LE(result.firstByteTimeMs, result.requestTimeMs);
    EXPECT_LE(result.requestTimeMs, 5000u);  // the default connect time-out bounds the report
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].range, c.expectedRange);
    EXPECT_EQ(requests[0].acceptEncoding, c.expectedEncoding);
    // With no userAgent set in the parameters, kiv::UserAgent is sent.
    EXPECT_EQ(requests[0].userAgent, kiv::UserAgent);
  }
}

TEST_F(CurlRequestTest, FailuresBecomeStatesWithDetails) {
  struct Case {
    const char* name;
    std::string path;
    Fault fault;
    int32_t timeout;
    int64_t lower;
    int64_t upper;
    State expected;
    std::string details;  // "" = not checked
    int expectedCode;     // -1 = not checked
  };
  Fault notFound;
  notFound.status = 404;
  Fault unavailable;
  unavailable.status = 503;
  Fault reset;
  reset.resetAfterBytes = 1000;
  Fault stallBeforeAnswer;
  stallBeforeAnswer.stall = 10s;
  Fault stallInBody;
  stallInBody.stall = 10s;
  stallInBody.stallAfterBytes = 500;
  Fault redirect;
  redirect.redirectTo = "/small.txt";
  Fault redirectToChain;
  redirectToChain.redirectTo = "/chain";
  Fault redirectToFile;
  redirectToFile.redirectTo = "file:///etc/passwd";
  Fault ignoreRange;
  ignoreRange.ignoreRange = true;
  const int64_t all = RequestParams::kNoRangeUpper;
  // Details start with "libcurl error <code> (HTTP <status>): " and go on with libcurl's own
  // words. A stall before any answer reports HTTP 0, and one inside the body reports the 200
  // already seen. /moved2 leads to /chain, which redirects to itself, so only one hop is taken.
  // The file-scheme redirect is refused with its 302 kept. A server that ignores a range starting
  // at byte 10 sends the body from byte 0, which is DataMismatch.
  const Case kCases[] = {
      {"404", "/data/file.bin", notFound, 0, 0, all, State::HttpClientError,
       "libcurl error 22 (HTTP 404): ", 404},
      {"missing file", "/nothing.bin", Fault{}, 0, 0, all, State::HttpClientError,
       "libcurl error 22 (HTTP 404): ", 404},
      {"503", "/data/file.bin", unavailable, 0, 0, all, State::HttpServerError,
       "libcurl error 22 (HTTP 503): ", 503},
      {"reset mid-body", "/data/file.bin", reset, 0, 0, all, State::ConnectionReset, "", 200},
      {"stall before the answer", "/data/file.bin", stallBeforeAnswer, 1, 0, all, State::Timeout,
       "libcurl error 28 (HTTP 0): ", 0},
      {"stall in the body", "/data/file.bin", stallInBody, 1, 0, all, State::Timeout,
       "libcurl error 28 (HTTP 200): ", 200},
      {"one redirect is followed", "/moved", redirect, 0, 0, all, State::Success, "", 200},
      {"a second redirect is not", "/moved2", redirectToChain, 0, 0, all, State::OtherError, "",
       -1},
      {"redirect to another scheme", "/moved3", redirectToFile, 0, 0, all, State::OtherError,
       "refused the redirect from " + server_.Url("/moved3") +
           " to file:///etc/passwd: ",
       302},
      {"ignored range past byte 0", "/data/file.bin", ignoreRange, 0, 10, 19, State::DataMismatch,
       "", 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Set in every round because ClearFaults at the end of the loop removes it along with the
    // case's own fault.
    server_.SetFault("/chain", redirectToChain);
    server_.SetFault(c.path, c.fault);
    Sink sink;
    RequestParams params(server_.Url(c.path), &sink.writer);
    // Time-outs are in seconds (the ClippedTimeMs cases show 30 giving 30000 ms). The stall cases
    // use 1 s against 10 s stalls.
    params.timeout = c.timeout;
    params.rangeLower = c.lower;
    params.rangeUpper = c.upper;
    CurlRequest request(params, "");
    const RequestResult result = request.Perform();
    EXPECT_EQ(ToString(result.state), std::string(ToString(c.expected))) << result.errorDetails;
    if (!c.details.empty()) {
      // The code and status, then libcurl's own words on what failed.
      EXPECT_EQ(result.errorDetails.substr(0, c.details.size()), c.details) << result.errorDetails;
      // The details must go on past the prefix, with libcurl's own words.
      EXPECT_GT(result.errorDetails.size(), c.details.size()) << result.errorDetails;
    }
    if (c.expectedCode >= 0) {
      EXPECT_EQ(result.httpResponseCode, c.expectedCode);
    }
    // Only the followed redirect succeeds, and it lands on /small.txt.
    if (c.expected == State::Success) {
      EXPECT_EQ(sink.Text(), "hello");
    } else {
      EXPECT_FALSE(result.errorDetails.empty());
      // No failed case delivers the whole body.
      EXPECT_LT(result.bytesWritten, kBody.size());
    }
    server_.ClearFaults();
  }
}

TEST_F(CurlRequestTest, BadAddressesFailWithoutAnswer) {
  TestNodeServer closed;
  closed.Start();
  const std::string closedUrl = closed.Url("/x");
  // Once the server is stopped, nothing listens on its port, so a connection to closedUrl is
  // refused.
  closed.Stop();
  // A label longer than 63 bytes cannot be put in a DNS query: the resolver fails it at once,
  // without asking a server, whatever the network (a reserved name such as .invalid still goes
  // out, and a resolver that never answers makes that a time-out).
  const std::string unresolvable = "http://" + std::string(64, 'a') + ".invalid/x";
  struct Case {
    const char* name;
    std::string url;
    State expected;
  };
  const Case kCases[] = {
      {"unsupported scheme", "ftp://127.0.0.1/x", State::BadUrl},
      {"file scheme", "file:///etc/hostname", State::BadUrl},
      {"malformed", "http://", State::BadUrl},
      {"unresolvable host", unresolvable, State::ResolveFailed},
      {"refused connection", closedUrl, State::ConnectFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    CurlRequest request(RequestParams(c.url, &sink.writer), "");
    const RequestResult result = request.Perform();
    EXPECT_EQ(ToString(result.state), std::string(ToString(c.expected))) << result.errorDetails;
    // None of these cases reaches an HTTP answer: no bytes arrive and the code stays 0.
    EXPECT_EQ(result.bytesWritten, 0u);
    EXPECT_EQ(result.httpResponseCode, 0);
  }
}

TEST_F(CurlRequestTest, SlowBodyBelowTheLowSpeedLimitTimesOut) {
  Fault slow;
  // At 2000 bytes/s the body stays far below the 100000 bytes/s floor, so the 1 s low-speed window
  // ends it after some but not all of the body.
  slow.bytesPerSecond = 2000;
  server_.SetFault("/data/file.bin", slow);
  RequestParams params = Params("/data/file.bin");
  params.lowSpeedLimit = 100000;
  params.lowSpeedTime = 1;
  CurlRequest request(params, "");
  const RequestResult result = request.Perform();
  EXPECT_EQ(result.state, State::Timeout) << result.errorDetails;
  EXPECT_GT(result.bytesWritten, 0u);
  EXPECT_LT(result.bytesWritten, kBody.size());
}

// A deadline ends the request wherever it is, with no time-out or low-speed limit of its own to
// do it; one that has passed before Perform ends it without a connection; a far one changes
// nothing.
TEST_F(CurlRequestTest, DeadlineEndsTheRequestWhereverItIs) {
  struct Case {
    const char* name;
    Fault fault;
    std::chrono::milliseconds deadlineIn;
    bool ends;  // by the deadline, not with the body
  };
  Fault stall;
  stall.stall = 30s;
  Fault stallInBody;
  stallInBody.stall = 30s;
  stallInBody.stallAfterBytes = 1000;
  Fault slow;
  slow.bytesPerSecond = 2000;  // 50 s for the body
  // A 1000 ms deadline runs against 30 s stalls and a 50 s body. -1 ms has already passed when
  // Perform starts. 60000 ms lies well beyond the unhindered body.
  const Case kCases[] = {
      {"waiting for the answer", stall, 1000ms, true},
      {"waiting in the body", stallInBody, 1000ms, true},
      {"slow body", slow, 1000ms, true},
      {"deadline already passed", Fault{}, -1ms, true},
      {"far deadline", Fault{}, 60000ms, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    server_.SetFault("/data/file.bin", c.fault);
    Sink sink;
    RequestParams params(server_.Url("/data/file.bin"), &sink.writer);
    const auto start = std::chrono::steady_clock::now();
    // The deadline is a steady_clock time point, taken from just before the request is built.
    params.deadline = start + c.deadlineIn;
    CurlRequest request(params, "");
    const RequestResult result = request.Perform();
    // Bounded, not timed: far below what the server would take to end the answer itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    if (!c.ends) {
      EXPECT_EQ(result.state, State::Success) << result.errorDetails;
      // A deadline that never passes leaves deadlinePassed false.
      EXPECT_FALSE(result.deadlinePassed);
      EXPECT_TRUE(sink.Text() == kBody);
      continue;
    }
    EXPECT_EQ(result.state, State::Timeout) << result.errorDetails;
    EXPECT_TRUE(result.deadlinePassed);
    EXPECT_EQ(result.errorDetails, "the request's deadline passed");
    EXPECT_LT(result.bytesWritten, kBody.size());
    // A deadline that passed before Perform ends the request before it reaches the server.
    if (c.deadlineIn < 0ms) {
      EXPECT_EQ(server_.RequestCount(), 0u);
    }
  }
}

TEST_F(CurlRequestTest, CancelBeforePerformTouchesNoNetwork) {
  CurlRequest request(Params("/data/file.bin"), "");
  request.Cancel();
  const RequestResult result = request.Perform();
  EXPECT_EQ(result.state, State::Cancelled);
  // A cancel is reported as Cancelled with empty details, not as an error.
  EXPECT_TRUE(result.errorDetails.empty());
  EXPECT_EQ(result.bytesWritten, 0u);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(CurlRequestTest, CancelFromAnotherThreadStopsARunningTransferPromptly) {
  struct Case {
    const char* name;
    Fault fault;
  };
  Fault stall;
  stall.stall = 20s;
  Fault stallInBody;
  stallInBody.stall = 20s;
  stallInBody.stallAfterBytes = 1000;
  Fault slow;
  slow.bytesPerSecond = 1000;
  const Case kCases[] = {
      {"waiting for the answer", stall}, {"waiting in the body", stallInBody}, {"slow body", slow}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    server_.SetFault("/data/file.bin", c.fault);
    Sink sink;
    CurlRequest request(RequestParams(server_.Url("/data/file.bin"), &sink.writer), "");
    const auto start = std::chrono::steady_clock::now();
    // Perform blocks, so it runs on another thread while this one cancels.
    auto performed = std::async(std::launch::async, [&] { return request.Perform(); });
    // Waiting until the server has seen the request, then 100 ms more, makes the cancel land
    // mid-transfer while the state reads Running.
    ASSERT_TRUE(WaitForRequests(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(request.GetResult().state, State::Running);
    request.Cancel();
    // Bounded at 10 s, so a cancel that does not stop the transfer fails the test instead of
    // hanging it.
    ASSERT_EQ(performed.wait_for(10s), std::future_status::ready);
    const RequestResult result = performed.get();
    // Well before the server would have ended the transfer by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(result.state, State::Cancelled);
    EXPECT_TRUE(result.errorDetails.empty());
    EXPECT_LT(result.bytesWritten, kBody.size());
    // bytesWritten counts exactly what reached the writer, even when cut short.
    EXPECT_EQ(result.bytesWritten, sink.Text().size());
    // Cancel after the end changes nothing.
    request.Cancel();
    EXPECT_EQ(request.GetResult().state, State::Cancelled);
  }
}

// A writer that records the size of every block it is handed, and the bytes.
class BlockWriter : public WriteCallback {
 public:
  // The mutex is needed because Write runs on the thread inside Perform while tests read Blocks
  // and Bytes from their own thread.
  RequestResult Write(const void* data, uint64_t size) override {
    std::lock_guard lock(mutex_);
    blocks_.push_back(size);
    bytes_.append(static_cast<const char*>(data), size);
    // Answering Success with the full size tells the request that every byte was taken.
    return RequestResult(State::Success, size);
  }
  std::vector<uint64_t> Blocks() {
    std::lock_guard lock(mutex_);
    return blocks_;
  }
  std::string Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint64_t> blocks_;
  std::string bytes_;
};

// A body over maxBodyBytes is refused as it arrives: at once when its length is announced, and
// as soon as its bytes pass the limit when it is not, so the writer never sees a byte past the
// limit and a server offering 1 GiB gets to send little of it.
TEST_F(CurlRequestTest, BodyOverTheLimitIsRefusedAsItArrives) {
  struct Case {
    const char* name;
    uint64_t extraBytes;  // sent past the file, without a Content-Length
    uint64_t limit;
    bool refused;
    const char* details;
  };
  // A limit of 0 means no limit. With a Content-Length known, a 99999 limit refuses before any
  // body byte. Without one, the body is cut once it passes 200000 bytes, though the server would
  // send 1 GiB past the file.
  const Case kCases[] = {
      {"exactly the limit", 0, kBody.size(), false, ""},
      {"no limit", 0, 0, false, ""},
      {"announced one byte over", 0, kBody.size() - 1, true,
       "the answer announced a body larger than 99999 bytes"},
      {"no length, 1 GiB past the file", uint64_t{1} << 30, 200000, true,
       "the body passed 200000 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fault fault;
    fault.extraBytes = c.extraBytes;
    server_.SetFault("/data/file.bin", fault);
    // BytesSent is cumulative across requests, so only the difference belongs to this request.
    const uint64_t sentBefore = server_.BytesSent();
    BlockWriter writer;
    RequestParams params(server_.Url("/data/file.bin"), &writer);
    params.maxBodyBytes = c.limit;
    params.timeout = 60;
    CurlRequest request(params, "");
    const RequestResult result = request.Perform();
    if (!c.refused) {
      EXPECT_EQ(result.state, State::Success) << result.errorDetails;
      EXPECT_FALSE(result.bodyTooLarge);
      EXPECT_TRUE(writer.Bytes() == kBody);
      continue;
    }
    EXPECT_EQ(result.state, State::WriteFailed) << result.errorDetails;
    EXPECT_TRUE(result.bodyTooLarge);
    EXPECT_EQ(result.errorDetails, c.details);
    // The writer never sees a byte past the limit.
    EXPECT_LE(writer.Bytes().size(), c.limit);
    EXPECT_EQ(result.bytesWritten, writer.Bytes().size());
    if (c.extraBytes == 0) {
      // An announced length over the limit is refused before any body byte reaches the writer.
      EXPECT_EQ(writer.Bytes().size(), 0u);
    }
    // Socket buffers aside, the server wrote no more than the client read.
    EXPECT_LT(server_.BytesSent() - sentBefore, uint64_t{32} << 20);
  }
}

// libcurl hands over a body 16 KiB at a time; the writer gets what each round of receiving
// brought in one block (at most the 512 KiB receive buffer), and bytes that arrived before a
// server goes silent reach it while the silence lasts, not after.
TEST_F(CurlRequestTest, TheWriterGetsEachRoundOfTheBodyInOneBlock) {
  // 4 MiB, so the body spans many receive rounds.
  const std::string big = Pattern(4 << 20);
  server_.AddFile("/big.bin", big);
  {
    BlockWriter writer;
    CurlRequest request(RequestParams(server_.Url("/big.bin"), &writer), "");
    const RequestResult result = request.Perform();
    ASSERT_EQ(result.state, State::Success) << result.errorDetails;
    EXPECT_EQ(result.bytesWritten, big.size());
    EXPECT_TRUE(writer.Bytes() == big);
    const std::vector<uint64_t> blocks = writer.Blocks();
    ASSERT_FALSE(blocks.empty());
    // A largest block above 16 KiB shows that libcurl's pieces are merged. At most 512 KiB bounds
    // a block by the receive buffer.
    EXPECT_GT(*std::max_element(blocks.begin(), blocks.end()), 16u * 1024);
    EXPECT_LE(*std::max_element(blocks.begin(), blocks.end()), 512u * 1024);
  }
  Fault stall;
  stall.stall = 30s;
  // The server sends 40000 bytes, then stays silent for 30 s.
  stall.stallAfterBytes = 40000;
  server_.SetFault("/big.bin", stall);
  BlockWriter writer;
  CurlRequest request(RequestParams(server_.Url("/big.bin"), &writer), "");
  auto performed = std::async(std::launch::async, [&] { return request.Perform(); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls for up to 10 s, well inside the 30 s silence, so the 40000 bytes must arrive while the
  // server is still silent.
  while (writer.Bytes().size() < 40000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(writer.Bytes() == big.substr(0, 40000));
  // Cancel ends the wait on the silent server early.
  request.Cancel();
  ASSERT_EQ(performed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(performed.get().state, State::Cancelled);
}

TEST_F(CurlRequestTest, ResetIsRefusedWhileRunningAndReusesTheConnectionAfterwards) {
  Fault slow;
  // At 50000 bytes/s the 100000-byte body takes about 2 s, so the Reset below lands while the
  // transfer runs.
  slow.bytesPerSecond = 50000;
  server_.SetFault("/data/file.bin", slow, 1);
  CurlRequest request(Params("/data/file.bin"), "");
  auto performed = std::async(std::launch::async, [&] { return request.Perform(); });
  ASSERT_TRUE(WaitForRequests(1));
  Sink other;
  // A Reset during Perform answers false and changes nothing: the running transfer keeps writing
  // into sink_ and other stays empty.
  EXPECT_FALSE(request.Reset(RequestParams(server_.Url("/small.txt"), &other.writer), ""));
  const RequestResult first = performed.get();
  EXPECT_EQ(first.state, State::Success);
  EXPECT_TRUE(sink_.Text() == kBody);
  EXPECT_TRUE(other.Text().empty());

  // Performing again without a reset returns the same result without a request.
  EXPECT_EQ(request.Perform().state, State::Success);
  EXPECT_EQ(server_.RequestCount(), 1u);

  // Once the transfer has ended, Reset is accepted and clears the result back to Idle with no
  // bytes, code or address.
  ASSERT_TRUE(request.Reset(RequestParams(server_.Url("/small.txt"), &other.writer), ""));
  const RequestResult fresh = request.GetResult();
  EXPECT_EQ(fresh.state, State::Idle);
  EXPECT_EQ(fresh.bytesWritten, 0u);
  EXPECT_EQ(fresh.httpResponseCode, 0);
  EXPECT_TRUE(fresh.ip.empty());
  const RequestResult second = request.Perform();
  EXPECT_EQ(second.state, State::Success);
  EXPECT_EQ(other.Text(), "hello");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both requests came over one connection, so the request that was reset reused the connection of
  // the first.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

// A writer that holds the transfer inside its first call until the test lets it go, so the
// test knows libcurl is still using the request's parameters.
class GateWriter : public WriteCallback {
 public:
  RequestResult Write(const void*, uint64_t size) override {
    // The first call signals entry, then holds libcurl inside its write callback until the test
    // sets release_.
    entered_.set_value();
    release_.get_future().wait();
    return RequestResult(State::Success, size);
  }
  // entered_ is set by the writer and awaited by the test. release_ is set by the test and awaited
  // by the writer.
  std::promise<void> entered_;
  std::promise<void> release_;
};

TEST_F(CurlRequestTest, ResetWaitsForTheTransferToEndEvenAfterCancel) {
  GateWriter gate;
  auto entered = gate.entered_.get_future();
  CurlRequest request(RequestParams(server_.Url("/data/file.bin"), &gate), "");
  auto performed = std::async(std::launch::async, [&] { return request.Perform(); });
  ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
  request.Cancel();
  // Cancel changes the reported state at once, while libcurl is still held inside the write.
  EXPECT_EQ(request.GetResult().state, State::Cancelled);
  // Cancelled, but libcurl still runs on the old parameters: they must not be replaced.
  Sink other;
  EXPECT_FALSE(request.Reset(RequestParams(server_.Url("/small.txt"), &other.writer), ""));
  gate.release_.set_value();
  const RequestResult result = performed.get();
  EXPECT_EQ(result.state, State::Cancelled);
  // Only after Perform has returned is Reset accepted, and the request then runs the new
  // parameters.
  EXPECT_TRUE(request.Reset(RequestParams(server_.Url("/small.txt"), &other.writer), ""));
  EXPECT_EQ(request.Perform().state, State::Success);
  EXPECT_EQ(other.Text(), "hello");
}

// Cancel and Reset at arbitrary moments of a reused request: every run ends Cancelled or
// Success, never in between, and the request is always reusable afterwards.
TEST_F(CurlRequestTest, CancelAtAnyMomentLeavesAReusableRequest) {
  Fault slow;
  // At 400000 bytes/s the body takes about 250 ms. The sleeps of 0 to 59 ms (i*7 % 60) make the
  // cancels land at different early points.
  slow.bytesPerSecond = 400000;
  server_.SetFault("/data/file.bin", slow);
  CurlRequest request(Params("/data/file.bin"), "");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Sink sink;
    // Reset runs every round, including after a Cancelled run, and must always be accepted.
    ASSERT_TRUE(request.Reset(RequestParams(server_.Url("/data/file.bin"), &sink.writer), ""));
    auto performed = std::async(std::launch::async, [&] { return request.Perform(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(i * 7 % 60));
    request.Cancel();
    const RequestResult result = performed.get();
    EXPECT_TRUE(result.state == State::Cancelled || result.state == State::Success)
        << ToString(result.state) << " " << result.errorDetails;
    EXPECT_EQ(result.bytesWritten, sink.Text().size());
    // Whatever arrived is a prefix of the body: a cancel never leaves gaps or stray bytes.
    EXPECT_EQ(sink.Text(), kBody.substr(0, sink.Text().size()));
  }
}

TEST_F(CurlRequestTest, PostSendsBodyAndContentType) {
  struct Case {
    const char* name;
    std::string body;
    std::string contentType;  // "" = the default
    std::string expectedType;
  };
  // Without a content type, the form type is sent. A zero byte inside the body reaches the server
  // intact as 3 bytes. An empty body still makes a POST.
  const Case kCases[] = {
      {"json", "{\"a\":1}", "application/json", "application/json"},
      {"default form type", "a=1&b=2", "", "application/x-www-form-urlencoded"},
      {"binary with a zero byte", std::string("x\0y", 3), "application/octet-stream",
       "application/octet-stream"},
      {"empty", "", "application/json", "application/json"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    Sink sink;
    RequestParams params(server_.Url("/events"), &sink.writer);
    params.method = RequestParams::kPost;
    params.body = c.body;
    if (!c.contentType.empty()) params.contentType = c.contentType;
    params.userAgent = "agent/1";
    CurlRequest request(params, "");
    EXPECT_EQ(request.Perform().state, State::Success);
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_EQ(requests[0].contentType, c.expectedType);
    EXPECT_EQ(requests[0].userAgent, "agent/1");
    // A POST never carries a Range header.
    EXPECT_EQ(requests[0].range, "");
  }
}

TEST_F(CurlRequestTest, TheGivenProxyIsTheOnlyOne) {
  TestNodeServer proxy;
  proxy.EnableProxy(true);
  proxy.Start();
  // A proxy in the environment must not be used: the request's own choice (direct) wins.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  CurlRequest direct(Params("/small.txt"), "");
  const RequestResult directResult = direct.Perform();
  ::unsetenv("http_proxy");
  EXPECT_EQ(directResult.state, State::Success) << directResult.errorDetails;

  // Nor may the environment's bypass list send a proxied request direct.
  Sink sink;
  ::setenv("no_proxy", "127.0.0.1", 1);
  // Passing proxy.Host() as the second argument sends this request through that proxy.
  CurlRequest proxied(RequestParams(server_.Url("/small.txt"), &sink.writer), proxy.Host());
  const RequestResult result = proxied.Perform();
  ::unsetenv("no_proxy");
  EXPECT_EQ(result.state, State::Success) << result.errorDetails;
  EXPECT_EQ(sink.Text(), "hello");
  const auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The proxy sees the full URL as the request target.
  EXPECT_EQ(seen[0].target, server_.Url("/small.txt"));
  // The server counts two requests: the direct one and the one the proxy forwarded.
  EXPECT_EQ(server_.RequestCount(), 2u);
}

TEST(CurlRequestMapping, LibcurlCodesMapToStates) {
  struct Case {
    int code;
    long http;
    State expected;
  };
  // Code 22 splits on the HTTP status at 500 (499 is a client error, 500 a server error). 9 with
  // 403 and 78 with 550 follow the same split. 55 and 56 are both a reset, 28 is the time-out seen
  // earlier, and 2, 42 and 47 fall to OtherError.
  const Case kCases[] = {
      {0, 200, State::Success},
      {1, 0, State::BadUrl},
      {3, 0, State::BadUrl},
      {4, 0, State::BadUrl},
      {5, 0, State::ResolveFailed},
      {6, 0, State::ResolveFailed},
      {7, 0, State::ConnectFailed},
      {9, 403, State::HttpClientError},
      {22, 404, State::HttpClientError},
      {22, 499, State::HttpClientError},
      {22, 500, State::HttpServerError},
      {78, 550, State::HttpServerError},
      {55, 0, State::ConnectionReset},
      {56, 200, State::ConnectionReset},
      {23, 200, State::WriteFailed},
      {18, 206, State::DataMismatch},
      {33, 206, State::DataMismatch},
      {28, 0, State::Timeout},
      {27, 0, State::OutOfMemory},
      {2, 0, State::OtherError},
      {42, 0, State::OtherError},
      {47, 302, State::OtherError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(StateFromCurlCode(c.code, c.http), c.expected);
  }
}

TEST(CurlRequestMapping, ReportedTimesAreClippedToTheRequestBudget) {
  struct Case {
    const char* name;
    double seconds;
    int32_t connectTimeout;
    int32_t timeout;
    uint32_t expected;
  };
  // Seconds become whole milliseconds by truncation (1.2345 s gives 1234) and are capped at
  // connectTimeout plus timeout seconds (5 + 30 gives 35000). With both time-outs at 0 the report
  // is 0, and with both negative the cap is a week (604800000 ms). NaN and non-positive times give
  // 0. A 5000000 s budget is 5e9 ms, past 32 bits, so the cap becomes 4294967295.
  const Case kCases[] = {
      {"no time-outs report nothing", 1.5, 0, 0, 0},
      {"defaults bound at the connect time-out", 7.0, 5, 0, 5000},
      {"below the budget", 1.2345, 5, 0, 1234},
      {"both time-outs add up", 100.0, 5, 30, 35000},
      {"negative time-outs get a week", 1e9, -1, -1, 604800000u},
      {"non-positive time", -1.0, 5, 10, 0},
      {"not a number", std::nan(""), 5, 10, 0},
      {"beyond 32 bits of milliseconds", 5e6, 5000000, 0, 4294967295u},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClippedTimeMs(c.seconds, c.connectTimeout, c.timeout), c.expected);
  }
}

}  // namespace
}  // namespace kiv::http
