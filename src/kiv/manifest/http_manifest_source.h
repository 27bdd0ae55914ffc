// A manifest source that fetches its text with one HTTP GET of a fixed URL; a fetch in flight
// can be aborted from another thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/manifest_source.h"

namespace kiv::http {
class Request;
class RequestFactory;
class Session;
}  // namespace kiv::http

namespace kiv {

// The time a transfer may spend fetching its manifests and statements, retries included: every
// fetch ends by the deadline. seconds is the budget's length, for the messages.
struct ManifestFetchBudget {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  int32_t seconds = 0;

  bool IsSet() const { return deadline != std::chrono::steady_clock::time_point::max(); }
  // A budget of seconds from now; none for seconds <= 0.
  static ManifestFetchBudget StartingNow(int32_t seconds);
};

// The fetch budget ran out: a failure of the network (the host was too slow), yet one that a
// retry within the same transfer cannot mend.
class ManifestBudgetException : public ManifestStreamException {
 public:
  using ManifestStreamException::ManifestStreamException;
};

class HttpManifestSource : public ManifestSource {
 public:
  // The request factory is not owned and must outlive the source; the session may be null.
  // Time-outs are in seconds; a body larger than maxBytes is refused as a content error
  // (ManifestParseException) as soon as its length is announced or its bytes pass it.
  HttpManifestSource(std::string url, http::RequestFactory* requestFactory,
                     std::shared_ptr<http::Session> session, int32_t connectTimeout,
                     int32_t timeout, uint64_t maxBytes);
  HttpManifestSource(const HttpManifestSource&) = delete;
  HttpManifestSource& operator=(const HttpManifestSource&) = delete;
  ~HttpManifestSource() override;

  // The key is not used. Raises ManifestLocatorException for a bad URL or a 4xx answer,
  // ManifestAbortedException after Abort, std::bad_alloc when memory runs out,
  // ManifestParseException for a body over the size limit, ManifestBudgetException when the
  // budget ran out (before the request or during it), and ManifestStreamException for every
  // other failure.
  void Fetch(const std::string& key, std::stringstream& output) override;

  // Cancels the fetch in flight, if any. Safe from any thread at any time; an abort that comes
  // before the fetch has started its request does nothing.
  void Abort();
  // Holds the fetches that start from now on to the budget.
  void SetBudget(const ManifestFetchBudget& budget);

  const std::string& GetUrl() const { return url_; }

 private:
  std::mutex mutex_;
  const std::string url_;
  http::RequestFactory* const requestFactory_;
  const std::shared_ptr<http::Session> session_;
  const int32_t connectTimeout_;
  const int32_t timeout_;
  const uint64_t maxBytes_;
  ManifestFetchBudget budget_;
  std::shared_ptr<http::Request> currentRequest_;
};

}  // namespace kiv
