// Handing out requests, pooled per session when a session is given.
#include "kiv/http/request_factory.h"

#include <optional>
#include <string>
#include <utility>

#include "kiv/http/pooled_request_wrapper.h"
#include "kiv/http/proxy.h"
#include "kiv/http/proxy_factory.h"
#include "kiv/http/request.h"
#include "kiv/http/request_pool.h"
#include "kiv/http/session.h"

namespace kiv::http {
namespace {

// "scheme://host:port" of a URL: everything before its path, query or fragment.
std::string OriginOf(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  return url.substr(0, url.find_first_of("/?#", host));
}

}  // namespace

std::string RequestFactory::ProxyString(const std::shared_ptr<Proxy>& proxy,
                                        const std::string& url) const {
  return proxy ? proxy->ProxyForUrl(url) : std::string();
}

std::shared_ptr<Request> RequestFactory::CreateRequest(const RequestParams& params,
                                                       const std::shared_ptr<Session>& session) {
  if (!session) {
    std::shared_ptr<Proxy> proxy = proxyFactory_ ? proxyFactory_->Create() : nullptr;
    return Create(params, ProxyString(proxy, params.url));
  }

  // Two threads that find no proxy at once may both make one; the later one is kept, and both
  // are equivalent decisions.
  std::shared_ptr<Proxy> proxy = session->GetProxy();
  if (!proxy) {
    proxy = proxyFactory_ ? proxyFactory_->Create() : nullptr;
    if (!proxy) proxy = std::make_shared<EmptyProxy>();
    session->SetProxy(proxy);
  }
  // One decision per origin and session: a proxy script or a system lookup per chunk request
  // would cost more than the request's set-up.
  const std::string origin = OriginOf(params.url);
  std::string proxyString;
  if (std::optional<std::string> decided = session->GetProxyFor(origin)) {
    proxyString = std::move(*decided);
  } else {
    proxyString = ProxyString(proxy, params.url);
    session->SetProxyFor(origin, proxyString);
  }

  const std::shared_ptr<RequestPool>& pool = session->GetPool();
  std::shared_ptr<Request> request = pool ? pool->Acquire(params, proxyString) : nullptr;
  if (!request) {
    request = Create(params, proxyString);
    if (pool) pool->Add(request, false);
  }
  return std::make_shared<PooledRequestWrapper>(std::move(request), pool);
}

}  // namespace kiv::http
