// The names the publisher accepts: what would break a manifest, a chunk URL or a client's file
// system is refused, ordinary names pass.
#include "kiv/publish/publish_names.h"

#include <gtest/gtest.h>

namespace kiv::publish {
namespace {

// One input and whether the checked function should accept it.
struct Case {
  std::string value;
  bool accepted;
};

// Each *Problem function answers an empty string for an accepted value and a description
// otherwise. The trace shows the value through Printable so control bytes and invalid UTF-8 stay
// readable.
void Check(std::string (*problem)(std::string_view), const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.value));
    EXPECT_EQ(problem(c.value).empty(), c.accepted) << problem(c.value);
  }
}

TEST(PublishNamesTest, FilePaths) {
  // Accepted paths are relative and slash-separated with non-empty segments. Spaces, XML-special
  // characters, valid UTF-8 and a leading dot pass. Refused are "." or ".." segments, backslash,
  // '%', '?', '#', ':', control bytes including DEL, and malformed UTF-8 that is overlong, a
  // surrogate or cut short.
  Check(FilePathProblem, {
                             {"a.bin", true},
                             {"data/maps/europe.bin", true},
                             {"with space & <angle> \"quotes\".txt", true},
                             {"caf\xC3\xA9/na\xC3\xAFve.txt", true},
                             {".hidden", true},
                             {"", false},
                             {"/etc/passwd", false},
                             {"a//b", false},
                             {"a/", false},
                             {"./a", false},
                             {"a/../b", false},
                             {"..", false},
                             {"a\\b", false},
                             {"100%.txt", false},
                             {"what?.txt", false},
                             {"number#1", false},
                             {"c:file", false},
                             {"line\nbreak", false},
                             {"carriage\rreturn", false},
                             {"tab\there", false},
                             {"del\x7F", false},
                             {"bad\xFFutf8", false},
                             {"overlong\xC0\xAF", false},
                             {"surrogate\xED\xA0\x80", false},
                             {"cut\xC3", false},
                         });
}

TEST(PublishNamesTest, Identifiers) {
  // The accepted identifiers here use only ASCII letters, digits and '-', '.', '_', '~'. A lone
  // "." or "..", and any slash, space, percent sign or non-ASCII byte, is refused.
  Check(IdentifierProblem, {
                               {"pkg-100", true},
                               {"3.2.0", true},
                               {"de000000000000000000a001", true},
                               {"a_b~c", true},
                               {"", false},
                               {".", false},
                               {"..", false},
                               {"a/b", false},
                               {"a b", false},
                               {"a%41", false},
                               {"caf\xC3\xA9", false},
                           });
}

TEST(PublishNamesTest, Hosts) {
  // A host name or bracketed IPv6 address with an optional port from 1 to 65535 is accepted.
  // Refused are an empty host or port, user info, a path, a space, an unclosed or trailing
  // bracket, and a leading hyphen.
  Check(HostProblem, {
                         {"127.0.0.1", true},
                         {"127.0.0.1:18081", true},
                         {"cdn-1.example.com:65535", true},
                         {"[::1]:8080", true},
                         {"[::1]", true},
                         {"", false},
                         {":80", false},
                         {"host:", false},
                         {"host:0", false},
                         {"host:65536", false},
                         {"host:8x", false},
                         {"user@host", false},
                         {"host/path", false},
                         {"a b", false},
                         {"[::1", false},
                         {"[::1]x", false},
                         {"-host", false},
                     });
}

TEST(PublishNamesTest, Urls) {
  // Only http and https with a host pass, and a query is accepted. A port above 65535, a raw space
  // or a missing scheme is refused.
  Check(UrlProblem, {
                        {"http://127.0.0.1:18084/geo-location", true},
                        {"https://events.example", true},
                        {"http://host?x=1", true},
                        {"ftp://host", false},
                        {"http://", false},
                        {"http://host:99999/", false},
                        {"http://host/a b", false},
                        {"127.0.0.1:18084", false},
                    });
}

TEST(PublishNamesTest, CountryCodes) {
  // Exactly two uppercase ASCII letters.
  Check(CountryCodeProblem,
        {{"SE", true}, {"se", false}, {"S", false}, {"SWE", false}, {"S1", false}});
}

TEST(PublishNamesTest, PrintableEscapesOnlyWhatATerminalWouldMangle) {
  // The literal is split after \xFF because a hex escape takes every following hex digit, so
  // "\xFFcaf" would not be the byte 0xFF. Control and invalid bytes become \x with two uppercase
  // hex digits, while valid two-byte UTF-8 stays as it is.
  EXPECT_EQ(Printable("a\nb\xFF"
                      "caf\xC3\xA9"),
            "a\\x0Ab\\xFFcaf\xC3\xA9");
}

}  // namespace
}  // namespace kiv::publish
