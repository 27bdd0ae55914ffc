// Where and how an HTTP manifest factory fetches: its address, request factory, time-outs and
// the largest manifest body it accepts.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::http {
class RequestFactory;
}

namespace kiv {

struct HttpManifestEndpoint {
  // The manifest host for packages and node lists: "host[:port]" (fetched over http) or
  // "http://host[:port]" / "https://host[:port]"; the full URL of the service for the geolocation.
  std::string address;
  // Not owned; must outlive the factory and every source it creates.
  http::RequestFactory* requestFactory = nullptr;
  int32_t connectTimeout = 10;  // seconds
  int32_t timeout = 30;         // seconds, whole request
  uint64_t maxBytes = 256ull << 20;
};

// A manifest host split into its scheme and authority: "https://h:1" gives "https" and "h:1"; a
// bare "h:1" gives "http" and "h:1". The scheme is recognised in any case and given in lower
// case; any other "name://" prefix is left in the authority, where it cannot compose.
struct ManifestHostParts {
  std::string scheme;
  std::string authority;
};
ManifestHostParts SplitManifestHost(const std::string& host);

// The host's scheme ("http" for a bare host) + its authority + path, composed with a URI builder
// (the path is percent-encoded where it must be). Raises ManifestLocatorException when the
// authority is not a bare host with an optional port.
std::string ComposeManifestUrl(const std::string& host, const std::string& path);

}  // namespace kiv
