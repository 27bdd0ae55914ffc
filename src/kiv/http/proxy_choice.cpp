// Which proxy of a list serves a URL, and whether its host bypasses the list.
#include "kiv/http/proxy_choice.h"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/xpressive/xpressive_dynamic.hpp>
#include <cstdint>
#include <optional>
#include <vector>

namespace kiv::http {
namespace {

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : list) {
    if (c == ',' || c == ';' || c == ' ') {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes past the inserted text, so a replacement that itself contains the searched
  // text is not matched again; turning "." into "\\." would otherwise find its own dot and never
  // end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// At most five digits, so the std::stoi calls that follow a true answer cannot overflow an int.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 5 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// The authority of a URL without its user part: "host:port", "[v6]:port" or "host".
std::string AuthorityOfUrl(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return authority;
}

// The port a URL connects to: its own, or its scheme's default.
int PortOfUrl(const std::string& url) {
  const std::string authority = AuthorityOfUrl(url);
  size_t colon = std::string::npos;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':') {
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
  }
  if (colon != std::string::npos && AllDigits(authority.substr(colon + 1))) {
    return std::stoi(authority.substr(colon + 1));
  }
  // Only an https URL defaults to 443; any other scheme defaults to 80.
  return url.rfind("https://", 0) == 0 ? 443 : 80;
}

// Brackets are stripped so "[::1]" parses like "::1"; the error_code overload reports failure
// instead of throwing.
std::optional<boost::asio::ip::address> ParseAddress(std::string text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
  if (error) return std::nullopt;
  return address;
}

// Whether address lies in network/bits ("10.0.0.0/8", "fd00::/8"); a malformed network or a
// host that is not an address of the same family matches nothing.
bool InNetwork(const std::string& host, const std::string& network) {
  const size_t slash = network.find('/');
  const std::string bitsText = network.substr(slash + 1);
  const std::optional<boost::asio::ip::address> base = ParseAddress(network.substr(0, slash));
  const std::optional<boost::asio::ip::address> address = ParseAddress(host);
  if (!base || !address || base->is_v4() != address->is_v4() || !AllDigits(bitsText)) {
    return false;
  }
  const int bits = std::stoi(bitsText);
  std::array<uint8_t, 16> a = {};
  std::array<uint8_t, 16> b = {};
  int width = 128;
  if (base->is_v4()) {
    width = 32;
    const auto baseBytes = base->to_v4().to_bytes();
    const auto addressBytes = address->to_v4().to_bytes();
    std::copy(baseBytes.begin(), baseBytes.end(), a.begin());
    std::copy(addressBytes.begin(), addressBytes.end(), b.begin());
  } else {
    a = base->to_v6().to_bytes();
    b = address->to_v6().to_bytes();
  }
  if (bits > width) return false;
  for (int bit = 0; bit < bits; ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    if ((a[bit / 8] & mask) != (b[bit / 8] & mask)) return false;
  }
  return true;
}

// A bypass entry split into what names the host and the port it is limited to (0: any):
// "host:8080", "[::1]:8080", "::1" (an IPv6 address without brackets has no port).
std::pair<std::string, int> SplitEntryPort(const std::string& entry) {
  // "[::1]:8080" gives ("[::1]", 8080); a bracketed entry without a digit port after ']' keeps
  // port 0.
  if (!entry.empty() && entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close != std::string::npos && close + 1 < entry.size() && entry[close + 1] == ':' &&
        AllDigits(entry.substr(close + 2))) {
      return {entry.substr(0, close + 1), std::stoi(entry.substr(close + 2))};
    }
    return {entry, 0};
  }
  const size_t colon = entry.find(':');
  // Requiring a single ':' keeps an unbracketed IPv6 address such as "::1" whole; "host:8080"
  // gives ("host", 8080).
  if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos &&
      AllDigits(entry.substr(colon + 1))) {
    return {entry.substr(0, colon), std::stoi(entry.substr(colon + 1))};
  }
  return {entry, 0};
}

bool BypassMatchesUrl(const std::string& url, const std::string& host, const std::string& entry) {
  const auto [hostEntry, port] = SplitEntryPort(entry);
  // The port is checked first (port 0 allows any); then a '/' entry is a network, a parsable entry
  // an address, and anything else a name pattern.
  if (port != 0 && PortOfUrl(url) != port) return false;
  if (hostEntry.find('/') != std::string::npos) return InNetwork(host, hostEntry);
  // An address matches the same address however it is written ("::1" and "[::1]").
  const std::optional<boost::asio::ip::address> address = ParseAddress(hostEntry);
  if (address) {
    const std::optional<boost::asio::ip::address> hostAddress = ParseAddress(host);
    return hostAddress && *hostAddress == *address;
  }
  return BypassMatches(host, hostEntry);
}

}  // namespace

bool IsAddressOrNetwork(const std::string& entry) {
  const std::string hostEntry = SplitEntryPort(entry).first;
  return ParseAddress(hostEntry.substr(0, hostEntry.find('/'))).has_value();
}

std::string HostOfUrl(const std::string& url) {
  const std::string authority = AuthorityOfUrl(url);
  // A '[' with no closing ']' gives the whole authority back as the host.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(0, close + 1);
  }
  const size_t colon = authority.find(':');
  return colon == std::string::npos ? authority : authority.substr(0, colon);
}

bool BypassMatches(const std::string& host, const std::string& entry) {
  // Anchored so the whole host must match. Dots are escaped before '*' is expanded, or the dot in
  // ".*" would be escaped too: "*.example.com" becomes "^.*\.example\.com$".
  std::string pattern = "^" + entry + "$";
  ReplaceAll(pattern, ".", "\\.");
  ReplaceAll(pattern, "*", ".*");
  try {
    namespace xp = boost::xpressive;
    const xp::sregex regex = xp::sregex::compile(pattern);
    return xp::regex_match(host, regex);
  } catch (const std::exception&) {
    // An entry that is not a valid pattern (an unbalanced bracket, say) bypasses nothing.
    return false;
  }
}

std::string ChooseProxy(const std::string& url, const std::string& proxyList,
                        const std::string& bypassList) {
  const std::string host = HostOfUrl(url);
  const std::vector<std::string> pieces = SplitList(proxyList);
  if (pieces.empty()) return {};

  std::string httpProxy;
  std::string generalProxy;
  bool haveHttp = false;
  bool haveGeneral = false;
  for (const std::string& piece : pieces) {
    // Only the first "http=" piece and the first unlabelled piece are kept; other labelled pieces
    // such as "https=" are skipped.
    if (piece.rfind("http=", 0) == 0) {
      if (!haveHttp) httpProxy = piece.substr(5);
      haveHttp = true;
    } else if (piece.find('=') == std::string::npos) {
      if (!haveGeneral) generalProxy = piece;
      haveGeneral = true;
    }
  }
  // An http entry wins wherever it stands: "p3:3128;http=p1:8080" gives "p1:8080".
  std::string candidate = haveHttp ? httpProxy : generalProxy;
  // ":" and "::" name no host or port and are treated as going direct.
  if (candidate.empty() || candidate == ":" || candidate == "::") return {};

  // The bypass list is read only once a usable candidate exists; the first matching entry sends
  // the URL direct.
  for (const std::string& entry : SplitList(bypassList)) {
    if (BypassMatchesUrl(url, host, entry)) return {};
  }
  return candidate;
}

}  // namespace kiv::http
