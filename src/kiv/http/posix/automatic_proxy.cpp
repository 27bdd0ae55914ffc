// The automatic proxy over libproxy, with a check of the configuration script that libproxy
// itself does not report.
#include "kiv/http/posix/automatic_proxy.h"

#include <curl/curl.h>
#include <proxy.h>

#include <fstream>
#include <vector>

#include "kiv/http/curl_global.h"
#include "kiv/http/proxy_choice.h"
#include "kiv/settings/constants.h"

namespace kiv::http::posix {
namespace {

// A script larger than this is not a proxy configuration; the fetch stops there.
constexpr size_t kMaxScriptBytes = 1u << 20;

long Bounded(int32_t milliseconds) { return milliseconds > 0 ? milliseconds : 5000; }

size_t CountScriptBytes(char*, size_t size, size_t count, void* total) {
  size_t& bytes = *static_cast<size_t*>(total);
  bytes += size * count;
  return bytes > kMaxScriptBytes ? 0 : size * count;
}

// Whether the script at url can be fetched: an answer 200 with a body, within the time-outs.
bool FetchScript(const std::string& url, const ProxyTimeouts& timeouts) {
  if (url.rfind("file://", 0) == 0) {
    std::ifstream file(url.substr(7), std::ios::binary);
    return file.good() && file.peek() != std::ifstream::traits_type::eof();
  }
  if (!CurlGlobalInitialized()) return false;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  size_t bytes = 0;
  const std::string& userAgent = kiv::UserAgent;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The script is fetched directly, never through a proxy from the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   Bounded(timeouts.resolve) + Bounded(timeouts.connect));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   Bounded(timeouts.resolve) + Bounded(timeouts.connect) + Bounded(timeouts.send) +
                       Bounded(timeouts.receive));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CountScriptBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  return code == CURLE_OK && status == 200 && bytes > 0;
}

}  // namespace

AutomaticProxy::AutomaticProxy(const ProxyTimeouts& timeouts)
    : AutomaticProxy(timeouts, AutomaticProxyConfig{}) {}

AutomaticProxy::AutomaticProxy(const ProxyTimeouts& timeouts, AutomaticProxyConfig config)
    : factory_(px_proxy_factory_new()), timeouts_(timeouts), config_(std::move(config)) {}

AutomaticProxy::~AutomaticProxy() {
  if (factory_ != nullptr) px_proxy_factory_free(static_cast<pxProxyFactory*>(factory_));
}

std::string AutomaticProxy::ChooseFromAnswers(const std::string& url, const char* const* answers) {
  if (answers == nullptr) return {};
  for (const char* const* answer = answers; *answer != nullptr; ++answer) {
    const std::string text = *answer;
    if (text.rfind("direct://", 0) == 0) return {};
    if (text.rfind("http://", 0) == 0) return ChooseProxy(url, text, std::string());
  }
  return {};
}

bool AutomaticProxy::ScriptAnswers() {
  if (scriptAnswered_.load()) return true;
  std::vector<std::string> locations;
  if (config_.autoDetect) locations.push_back(config_.wpadUrl);
  if (!config_.configUrl.empty()) locations.push_back(config_.configUrl);
  if (locations.empty()) return true;  // nothing known to check
  for (const std::string& location : locations) {
    if (FetchScript(location, timeouts_)) {
      scriptAnswered_.store(true);
      return true;
    }
  }
  return false;
}

std::string AutomaticProxy::ProxyForUrl(const std::string& url) {
  if (factory_ == nullptr) return {};
  if (config_.configUrl.empty() && detectionFailed_.load()) return {};
  if (!ScriptAnswers()) {
    detectionFailed_.store(true);
    return {};
  }
  // libproxy's lookup is thread-safe, so parallel requests of a session do not wait on each
  // other here.
  char** answers =
      px_proxy_factory_get_proxies(static_cast<pxProxyFactory*>(factory_), url.c_str());
  if (answers == nullptr) {
    detectionFailed_.store(true);
    return {};
  }
  std::string proxy = ChooseFromAnswers(url, answers);
  px_proxy_factory_free_proxies(answers);
  return proxy;
}

}  // namespace kiv::http::posix
