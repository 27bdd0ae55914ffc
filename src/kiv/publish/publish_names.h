// What the publisher accepts as identifiers, file paths, hosts and country codes: names that
// survive the manifest's XML, the composition of manifest and chunk URLs, and the file systems
// of the nodes and the clients.
#pragma once

#include <string>
#include <string_view>

namespace kiv::publish {

// Each returns the empty string when the value is usable, otherwise the reason it is not
// (a phrase such as "contains '%'"), to follow the value's name in a message.

// Partner, package and version identifiers become URL path segments and folder names:
// ASCII letters, digits, '.', '_', '-' and '~', and neither "." nor "..".
std::string IdentifierProblem(std::string_view value);

// A file's path inside a package, "/"-separated ("data/maps.bin"): relative, no empty, "." or
// ".." segment, valid UTF-8 without control characters, and none of '\', '%', '?', '#', ':'
// (they would change the meaning of the chunk URL or of the path on a client).
std::string FilePathProblem(std::string_view path);

// Free text of a manifest (a package name, a node id): not empty, valid UTF-8 without control
// characters (XML would not carry them back unchanged).
std::string TextProblem(std::string_view text);

// "host" or "host:port": a DNS name, an IPv4 address or a bracketed IPv6 address, and a port
// from 1 to 65535.
std::string HostProblem(std::string_view hostPort);

// An http:// or https:// URL with a usable host and no blanks or control characters.
std::string UrlProblem(std::string_view url);

// Two capital ASCII letters, as the geolocation service reports countries.
std::string CountryCodeProblem(std::string_view code);

// The text with control characters and invalid UTF-8 bytes written as \xNN, for messages.
std::string Printable(std::string_view text);

}  // namespace kiv::publish
