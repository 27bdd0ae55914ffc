// The proxy choice shared by every proxy object that ends up with a proxy list and a bypass
// list: which entry of the list serves an http URL, and whether the URL's host bypasses it.
#pragma once

#include <string>

namespace kiv::http {

// The proxy for url from a list such as "http=p1:8080;https=p2:8443" or "p3:3128" (pieces
// separated by ',', ';' or ' '), or the empty string when the URL goes direct (no usable
// entry, or the URL matches an entry of the bypass list). A bypass entry matches as
// BypassMatches does, and also: "entry:port" only when the URL connects to that port (its
// scheme's default when it names none); an IP address ("10.1.2.3", "::1", "[::1]") the same
// address however written; "address/bits" ("10.0.0.0/8", "fd00::/8") every IP literal host in
// that network, and no host name.
std::string ChooseProxy(const std::string& url, const std::string& proxyList,
                        const std::string& bypassList);

// True when the whole host matches the bypass entry, in which '*' stands for any text and
// '.' for itself; other characters keep their regular-expression meaning. An entry that is
// not a valid pattern matches nothing.
bool BypassMatches(const std::string& host, const std::string& entry);

// Whether a bypass entry (with or without a port) is an IP address or an address range rather
// than a host name pattern.
bool IsAddressOrNetwork(const std::string& entry);

// The host of a URL ("http://user@Host:80/x" gives "Host"; "[::1]" keeps its brackets), or
// the empty string when the URL has none.
std::string HostOfUrl(const std::string& url);

}  // namespace kiv::http
