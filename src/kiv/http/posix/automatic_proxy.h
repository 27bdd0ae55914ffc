// The desktop's proxy settings, PAC scripts and WPAD, answered per URL by libproxy.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "kiv/http/proxy.h"

namespace kiv::http::posix {

// The four lookup time-outs in milliseconds: name resolution, connect, send, receive.
struct ProxyTimeouts {
  int32_t resolve = 5000;
  int32_t connect = 5000;
  int32_t send = 5000;
  int32_t receive = 5000;
};

// What the engine knows of the automatic configuration that libproxy follows. Desktop
// settings that libproxy reads by itself are not known here: they leave this empty.
struct AutomaticProxyConfig {
  // Web proxy auto-discovery: the script is fetched from wpadUrl.
  bool autoDetect = false;
  // The proxy auto-configuration script's URL; empty when none is configured.
  std::string configUrl;
  // Where auto-discovery finds its script (the WPAD convention); replaceable for tests.
  std::string wpadUrl = "http://wpad/wpad.dat";
};

class AutomaticProxy : public Proxy {
 public:
  // Opens one long-lived libproxy factory; without one every URL goes direct.
  explicit AutomaticProxy(const ProxyTimeouts& timeouts);
  AutomaticProxy(const ProxyTimeouts& timeouts, AutomaticProxyConfig config);
  ~AutomaticProxy() override;
  AutomaticProxy(const AutomaticProxy&) = delete;
  AutomaticProxy& operator=(const AutomaticProxy&) = delete;

  // libproxy answers "direct://" both when the configuration says so and when the script it
  // needs cannot be fetched, so a failure cannot be read from its answer. When the script's
  // location is known (configUrl, or wpadUrl with autoDetect), it is fetched here first, within
  // the time-outs, until it answers once; if it does not, detection failed and the URL goes
  // direct. After a failure without a configUrl every later URL goes direct at once (discovery
  // that failed would only fail slowly again); a configured script is tried again on every
  // request. libproxy failing to answer at all is a failed detection too.
  std::string ProxyForUrl(const std::string& url) override;

  bool HasFactory() const { return factory_ != nullptr; }
  const ProxyTimeouts& GetTimeouts() const { return timeouts_; }
  const AutomaticProxyConfig& GetConfig() const { return config_; }
  bool DetectionFailed() const { return detectionFailed_.load(); }
  // The proxy choice over libproxy's answers ("direct://", "http://host:port", ...): the
  // first answer that is direct or an http proxy decides; others (socks, ...) are skipped.
  static std::string ChooseFromAnswers(const std::string& url, const char* const* answers);

 private:
  // Whether the known script answered: fetched once, then libproxy keeps it.
  bool ScriptAnswers();

  void* factory_ = nullptr;  // pxProxyFactory*, kept opaque so proxy.h stays out of headers
  // Bound the fetch of the script here; libproxy 0.4 has no way to bound its own lookups.
  const ProxyTimeouts timeouts_;
  const AutomaticProxyConfig config_;
  std::atomic<bool> detectionFailed_{false};
  std::atomic<bool> scriptAnswered_{false};
};

}  // namespace kiv::http::posix
