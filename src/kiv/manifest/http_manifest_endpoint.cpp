// Composing manifest URLs.
#include "kiv/manifest/http_manifest_endpoint.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <cctype>
#include <string_view>

#include "kiv/manifest/manifest_exceptions.h"

namespace kiv {

namespace {

bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

ManifestHostParts SplitManifestHost(const std::string& host) {
  for (const std::string_view scheme : {std::string_view("https"), std::string_view("http")}) {
    const std::string prefix = std::string(scheme) + "://";
    if (StartsWithNoCase(host, prefix)) return {std::string(scheme), host.substr(prefix.size())};
  }
  return {"http", host};
}

std::string ComposeManifestUrl(const std::string& hostSetting, const std::string& path) {
  const auto [scheme, host] = SplitManifestHost(hostSetting);
  // The authority must be a bare host with an optional port: no user part, no path, no
  // characters that would change the URL's meaning.
  for (const unsigned char c : host) {
    if (c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') {
      throw ManifestLocatorException();
    }
  }
  try {
    Poco::URI uri;
    uri.setScheme(scheme);
    uri.setAuthority(host);
    if (uri.getHost().empty()) throw ManifestLocatorException();
    // setPath decodes percent escapes, so the path is escaped first: a locator is taken
    // literally ("%41" stays "%41", a stray "%" is not an error).
    std::string escaped;
    Poco::URI::encode(path, "?#", escaped);
    uri.setPath(escaped);
    return uri.toString();
  } catch (const Poco::Exception&) {
    throw ManifestLocatorException();
  }
}

}  // namespace kiv
