// A request over one libcurl easy handle: options, the body's writer, time-outs and cancel.
#include "kiv/http/curl_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "kiv/http/curl_global.h"

namespace kiv::http {
namespace {

CURL* Easy(void* handle) { return static_cast<CURL*>(handle); }
CURLM* Multi(void* handle) { return static_cast<CURLM*>(handle); }

// How long one wait for network activity may last before the loop looks at the state again.
// Cancel wakes the wait at once; this only bounds the case of a wake-up that was lost.
constexpr int kPollMs = 200;
// The receive buffer: each block libcurl hands the writer costs a recv, a poll and a write, so a
// larger one cuts the system calls per chunk (libcurl's default is 16 KiB). 512 KiB, the most
// older libcurl releases accept, measured about a tenth faster than 256 KiB on a 1 GiB package
// over loopback, and 64 and 128 KiB no better than 256; it costs 512 KiB per open request.
constexpr long kReceiveBufferBytes = 512 * 1024;
// The body bytes gathered before they go to the writer: one receive buffer's worth.
constexpr size_t kPendingBytes = static_cast<size_t>(kReceiveBufferBytes);

// Failures of the secure connection itself: the peer's certificate, the handshake, the
// authorities' file.
bool IsTlsFailure(int curlCode) {
  switch (curlCode) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* RedirectProtocols(const std::string& url) {
  static constexpr char kHttps[] = "https:";
  bool secure = url.size() >= sizeof kHttps - 1;
  for (size_t i = 0; secure && i < sizeof kHttps - 1; ++i) {
    secure = std::tolower(static_cast<unsigned char>(url[i])) == kHttps[i];
  }
  return secure ? "https" : "http,https";
}

State StateFromCurlCode(int curlCode, long httpResponseCode) {
  switch (curlCode) {
    case CURLE_OK:
      return State::Success;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
      return State::BadUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return State::ResolveFailed;
    case CURLE_COULDNT_CONNECT:
      return State::ConnectFailed;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return httpResponseCode < 500 ? State::HttpClientError : State::HttpServerError;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return State::ConnectionReset;
    case CURLE_WRITE_ERROR:
      return State::WriteFailed;
    case CURLE_PARTIAL_FILE:
    case CURLE_RANGE_ERROR:
      return State::DataMismatch;
    case CURLE_OPERATION_TIMEDOUT:
      return State::Timeout;
    case CURLE_OUT_OF_MEMORY:
      return State::OutOfMemory;
    default:
      return State::OtherError;
  }
}

uint32_t ClippedTimeMs(double seconds, int32_t connectTimeout, int32_t timeout) {
  constexpr uint32_t kMax = 4294967295u;
  constexpr int64_t kMaxSeconds = 4294967;
  uint32_t measured = 0;
  if (seconds > 0) {  // also false for NaN
    measured =
        seconds > static_cast<double>(kMaxSeconds) ? kMax : static_cast<uint32_t>(seconds * 1000);
  }
  const int64_t larger = std::max(connectTimeout, timeout);
  const int64_t smaller = std::min(connectTimeout, timeout);
  int64_t budget;
  if (larger < 0) {
    budget = 604800;  // a week: "no limit" still gets a sane bound
  } else {
    budget = smaller > 0 ? larger + smaller : larger;
  }
  const uint32_t budgetMs = budget > kMaxSeconds ? kMax : static_cast<uint32_t>(budget * 1000);
  return std::min(measured, budgetMs);
}

const char* ToString(State state) {
  switch (state) {
    case State::Idle:
      return "Idle";
    case State::Running:
      return "Running";
    case State::Success:
      return "Success";
    case State::Cancelled:
      return "Cancelled";
    case State::BadUrl:
      return "BadUrl";
    case State::ResolveFailed:
      return "ResolveFailed";
    case State::ConnectFailed:
      return "ConnectFailed";
    case State::HttpClientError:
      return "HttpClientError";
    case State::HttpServerError:
      return "HttpServerError";
    case State::ConnectionReset:
      return "ConnectionReset";
    case State::WriteFailed:
      return "WriteFailed";
    case State::DataMismatch:
      return "DataMismatch";
    case State::Timeout:
      return "Timeout";
    case State::OutOfMemory:
      return "OutOfMemory";
    case State::OtherError:
      return "OtherError";
    case State::Superseded:
      return "Superseded";
  }
  return "Unknown";
}

CurlRequest::CurlRequest(const RequestParams& params, std::string proxy, std::string caFile)
    : Request(params, std::move(proxy)), caFile_(std::move(caFile)) {
  if (!CurlGlobalInitialized()) throw std::runtime_error("libcurl could not be initialized");
  easy_ = curl_easy_init();
  if (easy_ == nullptr) throw std::runtime_error("curl_easy_init failed");
  // A private multi handle per request: it owns the connection cache that survives between
  // uses (as the easy handle's own would), and its wake-up lets Cancel stop a transfer that
  // is waiting for the network at once rather than at libcurl's next progress call.
  multi_ = curl_multi_init();
  if (multi_ == nullptr) {
    curl_easy_cleanup(Easy(easy_));
    throw std::runtime_error("curl_easy_init failed");
  }
  Configure();
}

CurlRequest::~CurlRequest() {
  curl_multi_cleanup(Multi(multi_));
  curl_easy_cleanup(Easy(easy_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

void CurlRequest::Configure() {
  CURL* easy = Easy(easy_);
  const RequestParams& p = *params_;
  curl_easy_reset(easy);
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
  headers_ = nullptr;
  curl_slist* headers = nullptr;

  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, p.userAgent.c_str());
  // Only plain web requests, also after a redirect: no file://, no other schemes a URL from a
  // manifest could name. A request that began over https is redirected only to https: a host
  // that was asked over TLS cannot send the client on to a clear-text address, where anyone on
  // the path could answer in its name.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols(p.url));
  // An https peer must show a certificate that a trusted authority issued for the very host
  // asked for; there is no way to turn this off, only to name the authorities (for tests and
  // private deployments).
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
  errorBuffer_[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
  if (p.method == RequestParams::kPost) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The size as well, so that a body with a zero byte is sent whole.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, p.body.c_str());
    headers = curl_slist_append(headers, ("Content-Type: " + p.contentType).c_str());
  }
  if (p.HasRange()) {
    // A negative upper bound is open-ended ("5-": from byte 5 to the end). Sent as "5--1" it
    // would be a malformed header that servers ignore, answering with the whole body.
    std::string range = std::to_string(p.rangeLower) + "-";
    if (p.rangeUpper >= 0) range += std::to_string(p.rangeUpper);
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // libcurl copies option strings
  } else if (!p.acceptEncoding.empty()) {
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, p.acceptEncoding.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlRequest::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // libcurl refuses an answer whose announced length passes this before any body byte; a body
  // without one is counted as it arrives (OnBody).
  if (p.maxBodyBytes > 0 && p.maxBodyBytes <= static_cast<uint64_t>(INT64_MAX)) {
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(p.maxBodyBytes));
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 1L);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  // libcurl refuses negative time-outs and would keep its defaults; treat them as "none".
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::max(p.connectTimeout, 0)));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(std::max(p.timeout, 0)));
  if (p.lowSpeedLimit > 0 && p.lowSpeedTime > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(p.lowSpeedLimit));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(p.lowSpeedTime));
  }
  // Always set: the empty string means "direct" and keeps libcurl from reading proxy
  // environment variables on its own, so the engine's proxy decision is the only one.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.c_str());
  // Likewise libcurl would read no_proxy from the environment when this is not set, and send
  // a request direct that the engine chose to send through the proxy.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (headers != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  headers_ = headers;
}

RequestResult CurlRequest::Perform() {
  {
    std::lock_guard lock(mutex_);
    if (result_.state != State::Idle) return result_;
    performing_ = true;
    result_.state = State::Running;
  }
  bodyStarted_ = false;
  bodyReceived_ = 0;
  pendingSize_ = 0;

  CURL* easy = Easy(easy_);
  CURLM* multi = Multi(multi_);
  int code = CURLE_FAILED_INIT;
  if (ExpireAtDeadline()) {
    code = CURLE_OPERATION_TIMEDOUT;
  } else if (curl_multi_add_handle(multi, easy) == CURLM_OK) {
    bool cancelled = false;
    int running = 1;
    while (true) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      // What this round received reaches the writer before the wait for more, so a stalled
      // server never holds back bytes that already arrived.
      if (pendingSize_ != 0 && IsRunning()) FlushPending();
      if (running == 0) break;
      if (!IsRunning()) {
        cancelled = true;
        break;
      }
      if (params_->watcher != nullptr && Supersede(params_->watcher->Check(BytesWritten()))) {
        cancelled = true;
        break;
      }
      if (ExpireAtDeadline()) {
        cancelled = true;
        break;
      }
      // The wait ends at the deadline, so a request never outlives it by a whole poll.
      int waitMs = kPollMs;
      if (params_->deadline != std::chrono::steady_clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            params_->deadline - std::chrono::steady_clock::now());
        waitMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kPollMs));
      }
      if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK) break;
    }
    // A cancelled request drops what it gathered, as it refused further blocks before.
    pendingSize_ = 0;
    int messages = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &messages)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        code = message->data.result;
      }
    }
    if (cancelled) code = CURLE_ABORTED_BY_CALLBACK;
    // Removing an unfinished transfer aborts it and closes its connection.
    curl_multi_remove_handle(multi, easy);
  }
  Finish(code);
  return GetResult();
}

void CurlRequest::Finish(int curlCode) {
  CURL* easy = Easy(easy_);
  std::lock_guard lock(mutex_);
  long responseCode = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &responseCode) == CURLE_OK) {
    result_.httpResponseCode = static_cast<int32_t>(responseCode);
  }
  char* ip = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) {
    result_.ip = ip;
  }
  double seconds = 0;
  if (curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME, &seconds) != CURLE_OK) seconds = 0;
  result_.firstByteTimeMs = ClippedTimeMs(seconds, params_->connectTimeout, params_->timeout);
  seconds = 0;
  if (curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &seconds) != CURLE_OK) seconds = 0;
  result_.requestTimeMs = ClippedTimeMs(seconds, params_->connectTimeout, params_->timeout);
  performing_ = false;
  // A state that a writer or Cancel set earlier stays, with its details.
  if (result_.state == State::Running && curlCode == CURLE_FILESIZE_EXCEEDED) {
    result_.state = State::WriteFailed;
    result_.bodyTooLarge = true;
    result_.errorDetails = "the answer announced a body larger than " +
                           std::to_string(params_->maxBodyBytes) + " bytes";
  }
  if (result_.state == State::Running && curlCode == CURLE_UNSUPPORTED_PROTOCOL &&
      responseCode >= 300 && responseCode < 400) {
    // A redirect libcurl would not follow: it leaves the target as the redirect URL or, having
    // taken it up, as the effective URL. Both addresses go in the details.
    std::string target;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &url) == CURLE_OK && url != nullptr) {
      target = url;
    }
    url = nullptr;
    if (target.empty() && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK &&
        url != nullptr && params_->url != url) {
      target = url;
    }
    if (!target.empty()) {
      result_.state = State::OtherError;
      result_.errorDetails = "refused the redirect from " + params_->url + " to " + target + ": ";
      result_.errorDetails += std::string(RedirectProtocols(params_->url)) == "https"
                                  ? "a request made over https follows redirects only to https"
                                  : "redirects are followed only to http and https";
    }
  }
  if (result_.state == State::Running) {
    result_.state = StateFromCurlCode(curlCode, result_.httpResponseCode);
    if (curlCode != CURLE_OK) {
      result_.errorDetails = "libcurl error " + std::to_string(curlCode) + " (HTTP " +
                             std::to_string(result_.httpResponseCode) + ")";
      if (IsTlsFailure(curlCode)) result_.errorDetails = "TLS: " + result_.errorDetails;
      // libcurl's own words say what failed ("SSL certificate problem: self-signed
      // certificate", "Could not resolve host: ..."); its generic text when it left none.
      const std::string described =
          errorBuffer_[0] != '\0'
              ? std::string(errorBuffer_)
              : std::string(curl_easy_strerror(static_cast<CURLcode>(curlCode)));
      if (!described.empty()) result_.errorDetails += ": " + described;
    }
  }
}

RequestResult CurlRequest::GetResult() {
  std::lock_guard lock(mutex_);
  return result_;
}

void CurlRequest::Cancel() {
  std::lock_guard lock(mutex_);
  if (result_.state == State::Idle || result_.state == State::Running) {
    result_.state = State::Cancelled;
    // Wakes a transfer waiting for the network; harmless when none is. Under the lock so that
    // the handle cannot be in the middle of destruction (callers hold the request anyway).
    if (performing_) curl_multi_wakeup(Multi(multi_));
  }
}

bool CurlRequest::Reset(const RequestParams& params, const std::string& proxy) {
  std::lock_guard lock(mutex_);
  if (result_.state == State::Running || performing_) return false;
  params_ = std::make_unique<RequestParams>(params);
  proxy_ = proxy;
  result_ = RequestResult(State::Idle, 0);
  Configure();
  return true;
}

uint64_t CurlRequest::BytesWritten() {
  std::lock_guard lock(mutex_);
  return result_.bytesWritten;
}

bool CurlRequest::Supersede(const std::string& reason) {
  if (reason.empty()) return false;
  std::lock_guard lock(mutex_);
  if (result_.state != State::Running) return false;
  result_.state = State::Superseded;
  result_.errorDetails = reason;
  return true;
}

bool CurlRequest::ExpireAtDeadline() {
  const auto deadline = params_->deadline;
  if (deadline == std::chrono::steady_clock::time_point::max()) return false;
  if (std::chrono::steady_clock::now() < deadline) return false;
  std::lock_guard lock(mutex_);
  if (result_.state != State::Running) return false;
  result_.state = State::Timeout;
  result_.deadlinePassed = true;
  result_.errorDetails = "the request's deadline passed";
  return true;
}

void CurlRequest::RefuseLargeBody(const std::string& why) {
  std::lock_guard lock(mutex_);
  if (result_.state != State::Running) return;
  result_.state = State::WriteFailed;
  result_.bodyTooLarge = true;
  result_.errorDetails = why;
}

bool CurlRequest::IsRunning() {
  std::lock_guard lock(mutex_);
  return result_.state == State::Running;
}

size_t CurlRequest::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* request = static_cast<CurlRequest*>(self);
  const uint64_t offered = static_cast<uint64_t>(size) * count;
  // Returning 0 ends the transfer with libcurl's write error; the state set by Cancel stays.
  if (!request->IsRunning()) return 0;
  if (!request->bodyStarted_) {
    request->bodyStarted_ = true;
    // A server that ignores a range starting past byte 0 answers 200 with the body from its
    // first byte: those bytes belong elsewhere and must not reach the writer as the range.
    long code = 0;
    curl_easy_getinfo(Easy(request->easy_), CURLINFO_RESPONSE_CODE, &code);
    if (request->params_->HasRange() && request->params_->rangeLower > 0 && code == 200) {
      std::lock_guard lock(request->mutex_);
      if (request->result_.state == State::Running) {
        request->result_.state = State::DataMismatch;
        request->result_.errorDetails = "range not honoured (HTTP 200)";
      }
      return 0;
    }
  }
  // Counted before the bytes are gathered, so that no byte past the limit is kept at all.
  const uint64_t limit = request->params_->maxBodyBytes;
  if (limit > 0 && offered > limit - std::min(limit, request->bodyReceived_)) {
    request->RefuseLargeBody("the body passed " + std::to_string(limit) + " bytes");
    return 0;
  }
  request->bodyReceived_ += offered;
  if (request->params_->writer == nullptr) {
    std::lock_guard lock(request->mutex_);
    if (request->result_.state == State::Running) request->result_.state = State::WriteFailed;
    return 0;
  }
  // Not zeroed: only the bytes gathered are ever read, and a short body touches few pages.
  if (!request->pending_) request->pending_ = std::make_unique_for_overwrite<char[]>(kPendingBytes);
  uint64_t taken = 0;
  while (taken < offered) {
    if (request->pendingSize_ == kPendingBytes && !request->FlushPending()) return 0;
    const size_t count = static_cast<size_t>(
        std::min<uint64_t>(offered - taken, kPendingBytes - request->pendingSize_));
    std::copy_n(data + taken, count, request->pending_.get() + request->pendingSize_);
    request->pendingSize_ += count;
    taken += count;
  }
  return static_cast<size_t>(offered);
}

bool CurlRequest::FlushPending() {
  const uint64_t offered = pendingSize_;
  pendingSize_ = 0;
  WriteCallback* writer = params_->writer;
  RequestResult written = writer != nullptr ? writer->Write(pending_.get(), offered)
                                            : RequestResult(State::WriteFailed, 0);
  // A writer that claims more than it was offered is broken; never count that.
  if (written.bytesWritten > offered) {
    written.bytesWritten = 0;
    written.state = State::WriteFailed;
  }
  // A writer that took only a part has failed the body: the rest has nowhere to go.
  if (written.state == State::Success && written.bytesWritten < offered) {
    written.state = State::WriteFailed;
    written.errorDetails = "the writer took " + std::to_string(written.bytesWritten) + " of " +
                           std::to_string(offered) + " bytes";
  }
  std::lock_guard lock(mutex_);
  result_.bytesWritten += written.bytesWritten;
  if (written.state == State::Success) return true;
  if (result_.state == State::Running) {
    result_.state = written.state == State::DataMismatch || written.state == State::OutOfMemory
                        ? written.state
                        : State::WriteFailed;
    result_.errorDetails = written.errorDetails;
  }
  return false;
}

int CurlRequest::OnProgress(void* self, int64_t, int64_t, int64_t, int64_t) {
  return static_cast<CurlRequest*>(self)->IsRunning() ? 0 : 42;
}

}  // namespace kiv::http
