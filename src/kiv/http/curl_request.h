// A request over one libcurl easy handle, kept for the request's whole life so that libcurl
// keeps its connections between uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kiv/http/request.h"

namespace kiv::http {

class CurlRequest : public Request {
 public:
  // caFile: the certificate authorities that https peers are checked against (a PEM bundle);
  // empty: the system's store. Peers are always checked, by certificate and by name. Throws
  // std::runtime_error "libcurl could not be initialized" or "curl_easy_init failed".
  CurlRequest(const RequestParams& params, std::string proxy, std::string caFile = {});
  ~CurlRequest() override;

  RequestResult Perform() override;
  RequestResult GetResult() override;
  void Cancel() override;
  bool Reset(const RequestParams& params, const std::string& proxy) override;

 private:
  // libcurl's callbacks.
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, int64_t, int64_t, int64_t, int64_t);

  void Configure();
  bool IsRunning();
  uint64_t BytesWritten();
  // Running becomes Superseded with the reason as details; false for an empty reason or a
  // request that already ended.
  bool Supersede(const std::string& reason);
  // Running becomes Timeout with deadlinePassed set once the parameters' deadline has passed;
  // false while it has not, or for a request that already ended.
  bool ExpireAtDeadline();
  // A body refused for its size: Running becomes WriteFailed with bodyTooLarge set.
  void RefuseLargeBody(const std::string& why);
  void Finish(int curlCode);
  // Hands the gathered body bytes to the writer; false when the writer failed (the result then
  // says so) or there is no writer.
  bool FlushPending();

  // Opaque libcurl handles, kept as void* so that this header does not pull in curl.h.
  void* easy_ = nullptr;
  void* multi_ = nullptr;
  void* headers_ = nullptr;
  const std::string caFile_;
  // libcurl's description of the last failure, filled by libcurl during Perform.
  char errorBuffer_[256] = {};
  // Guards result_ and performing_; never held across the transfer or a writer call.
  std::mutex mutex_;
  RequestResult result_{State::Idle, 0};
  // Set while libcurl uses the parameters, even after Cancel has changed the state, so that
  // Reset cannot replace them under libcurl.
  bool performing_ = false;
  // Touched only by the performing thread.
  bool bodyStarted_ = false;
  // Body bytes libcurl offered in this Perform, gathered or not; held to maxBodyBytes.
  // Touched only by the performing thread.
  uint64_t bodyReceived_ = 0;
  // Body bytes received but not yet handed to the writer. libcurl offers the body in blocks of
  // at most 16 KiB whatever its receive buffer; they are gathered here and written in one call
  // after each round of receiving (or when the buffer is full), so a chunk costs a write per
  // receive rather than one per 16 KiB. Made on the first body and kept for later requests.
  // Touched only by the performing thread.
  std::unique_ptr<char[]> pending_;
  size_t pendingSize_ = 0;
};

// The redirect schemes a request to url follows: "https" when url is an https URL (a request
// that began encrypted never goes on in the clear), else "http,https".
const char* RedirectProtocols(const std::string& url);

// The State of a finished transfer from libcurl's code and the HTTP response code.
State StateFromCurlCode(int curlCode, long httpResponseCode);

// A libcurl time (seconds) in milliseconds for the result: 0 when not positive, and never more
// than the request's own time budget (connect time-out plus whole-request time-out).
uint32_t ClippedTimeMs(double seconds, int32_t connectTimeout, int32_t timeout);

}  // namespace kiv::http
