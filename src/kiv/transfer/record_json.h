// The text form of stored records: compact JSON as Boost.PropertyTree's writer makes it from the
// UTF-16 form of a tree, converted back to UTF-8. Inside strings a quotation mark, a backslash
// and a slash get a backslash, backspace, form feed, line feed, carriage return and tab their
// two-character escapes, other characters up to U+00FF stay themselves, and every other UTF-16
// code unit becomes \u with four uppercase hexadecimal digits. This differs from the engine's
// analytics and log form (json_form.h), which escapes byte by byte.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <string>

namespace kiv {

// The text followed by a line feed. Raises ManifestParseException for invalid UTF-8 or a tree
// that JSON cannot represent (data beside children, data at the top level).
std::string WriteRecordJson(const boost::property_tree::ptree& tree);

// One string escaped as above, without the quotes.
std::string EscapeRecordString(const std::string& utf8);

}  // namespace kiv
