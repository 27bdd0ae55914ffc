// The requests of one user of the network (a transfer, the analytics manager): a pool of
// reusable requests, the proxy object chosen the first time the session needed one and the proxy
// it decided on for each origin (scheme, host and port) it has fetched from.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kiv::http {

class Proxy;
class RequestPool;

class Session {
 public:
  explicit Session(std::shared_ptr<RequestPool> pool) : pool_(std::move(pool)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The pool never changes, so no lock is needed.
  const std::shared_ptr<RequestPool>& GetPool() const { return pool_; }

  std::shared_ptr<Proxy> GetProxy() const {
    std::lock_guard lock(mutex_);
    return proxy_;
  }
  // A new proxy object forgets the decisions of the old one.
  void SetProxy(std::shared_ptr<Proxy> proxy) {
    std::lock_guard lock(mutex_);
    proxy_ = std::move(proxy);
    decisions_.clear();
  }

  // The proxy string decided for origin earlier in this session, if any.
  std::optional<std::string> GetProxyFor(const std::string& origin) const {
    std::lock_guard lock(mutex_);
    const auto found = decisions_.find(origin);
    if (found == decisions_.end()) return std::nullopt;
    return found->second;
  }
  void SetProxyFor(const std::string& origin, const std::string& proxy) {
    std::lock_guard lock(mutex_);
    decisions_.emplace(origin, proxy);
  }

 private:
  mutable std::mutex mutex_;
  const std::shared_ptr<RequestPool> pool_;
  std::shared_ptr<Proxy> proxy_;
  std::unordered_map<std::string, std::string> decisions_;
};

}  // namespace kiv::http
