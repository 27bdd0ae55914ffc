// Name rules of the publisher.
#include "kiv/publish/publish_names.h"

#include <cstdint>
#include <cstdio>

namespace kiv::publish {

namespace {

// Plain range checks, so bytes of multi-byte UTF-8 characters are never counted as letters,
// whatever the locale.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Length of the UTF-8 sequence at text[i], or 0 when it is not a valid one (overlong forms,
// surrogates and values past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  // Casts to uint8_t so the comparisons with 0x80 and up hold where char is signed.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  uint32_t value;
  // 0xC0 and 0xC1 would only begin overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    // Each continuation byte must be 10xxxxxx and adds six bits: for C3 A9, value becomes (0x03 <<
    // 6) | 0x29 = 0xE9, with length 2.
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong three- and four-byte forms: E0 80 80 decodes to 0 and is refused.
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000)) return 0;
  // F4 90 80 80 decodes to 0x110000, and ED A0 80 decodes to the surrogate 0xD800; both are
  // refused.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

std::string Quoted(char c) { return std::string("'") + c + "'"; }

}  // namespace

// A single non-ASCII byte on its own is not valid UTF-8, so Printable shows it as \xNN (0xC3 gives
// \xC3).
std::string IdentifierProblem(std::string_view value) {
  if (value.empty()) return "is empty";
  // Both consist of allowed characters only, so they must be refused by name; "..." passes.
  if (value == "." || value == "..") return "is \".\" or \"..\"";
  for (const char c : value) {
    if (!IsAsciiAlnum(c) && c != '.' && c != '_' && c != '-' && c != '~') {
      return "contains " + Printable(std::string(1, c)) +
             "; only letters, digits, '.', '_', '-' and '~' are allowed";
    }
  }
  return {};
}

std::string TextProblem(std::string_view text) {
  if (text.empty()) return "is empty";
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return "is not valid UTF-8";
    // Only ASCII controls (below 0x20, and 0x7F) are refused here; multi-byte characters pass this
    // test.
    if (length == 1 && (static_cast<uint8_t>(text[i]) < 0x20 || text[i] == 0x7F)) {
      return "contains a control character";
    }
    i += length;
  }
  return {};
}

std::string FilePathProblem(std::string_view path) {
  if (path.empty()) return "is empty";
  if (path.front() == '/') return "is absolute";
  if (std::string problem = TextProblem(path); !problem.empty()) return problem;
  for (const char c : std::string_view("\\%?#:")) {
    if (path.find(c) != std::string_view::npos) {
      return "contains " + Quoted(c) +
             ", which a download URL or a client's file system "
             "would not keep as part of the name";
    }
  }
  // Splits at each '/' and requires every segment to be non-empty: "a//b" and "a/" both end with
  // an empty folder name.
  size_t start = 0;
  while (true) {
    const size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty()) return "has an empty folder name";
    if (segment == "." || segment == "..") return "has a \".\" or \"..\" segment";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

std::string HostProblem(std::string_view hostPort) {
  if (hostPort.empty()) return "is empty";
  std::string_view host = hostPort;
  std::string_view port;
  if (hostPort.front() == '[') {
    // Brackets mean an IPv6 address, optionally followed by ":port", as in "[::1]:8080"; "[::1]x"
    // is refused.
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return "has an unclosed '['";
    host = hostPort.substr(1, close - 1);
    const std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return "has text after ']' that is not a port";
      port = rest.substr(1);
      if (port.empty()) return "has an empty port";
    }
    if (host.empty()) return "has an empty IPv6 address";
    // Only the characters are checked (hex digits, ':' and '.' for an IPv4 tail), not the
    // address's structure.
    for (const char c : host) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return "has an invalid IPv6 address";
    }
  } else {
    // The last colon splits off the port; an unbracketed "::1" leaves host ":", which the
    // character loop refuses.
    const size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
      if (port.empty()) return "has an empty port";
    }
    if (host.empty()) return "has an empty host name";
    if (host.front() == '.' || host.front() == '-') return "has an invalid host name";
    for (const char c : host) {
      if (!IsAsciiAlnum(c) && c != '.' && c != '-') {
        return "has " + Printable(std::string(1, c)) + " in its host name";
      }
    }
  }
  if (!port.empty()) {
    uint32_t value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return "has a port that is not a number";
      // Checked after every digit, so the value never exceeds 655359 and cannot overflow; leading
      // zeros pass ("0080" is 80).
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return "has a port above 65535";
    }
    if (value == 0) return "has port 0";
  }
  return {};
}

std::string UrlProblem(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return "does not begin with http:// or https://";
  }
  for (const char c : url) {
    // The cast keeps bytes at 0x80 and above (non-ASCII) from counting as control; the space 0x20
    // is refused.
    if (static_cast<uint8_t>(c) <= 0x20 || c == 0x7F)
      return "contains a blank or control character";
  }
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (std::string problem = HostProblem(authority); !problem.empty()) return "host " + problem;
  return {};
}

std::string CountryCodeProblem(std::string_view code) {
  if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z') {
    return "is not two capital letters";
  }
  return {};
}

std::string Printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    const size_t length = Utf8SequenceLength(text, i);
    // Valid multi-byte characters are copied unchanged; invalid bytes and ASCII controls are
    // escaped one byte at a time, so a tab between a and b becomes a\x09b.
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
    } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
      ++i;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace kiv::publish
