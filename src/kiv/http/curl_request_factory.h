// Makes libcurl requests.
#pragma once

#include <string>
#include <utility>

#include "kiv/http/request_factory.h"

namespace kiv::http {

class CurlRequestFactory : public RequestFactory {
 public:
  // caFile: the PEM bundle of certificate authorities that every request checks https peers
  // against; empty: the system's store.
  explicit CurlRequestFactory(ProxyFactory* proxyFactory, std::string caFile = {})
      : RequestFactory(proxyFactory), caFile_(std::move(caFile)) {}

  std::shared_ptr<Request> Create(const RequestParams& params, const std::string& proxy) override;

 private:
  const std::string caFile_;
};

}  // namespace kiv::http
