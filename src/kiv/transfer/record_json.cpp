// The stored records' JSON writer.
#include "kiv/transfer/record_json.h"

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <vector>

#include "kiv/manifest/manifest_exceptions.h"

namespace kiv {

namespace {

using boost::property_tree::ptree;

// UTF-8 to UTF-16 code units; ManifestParseException for anything that is not well-formed UTF-8
// (overlong forms, surrogates and values beyond U+10FFFF included).
std::vector<uint16_t> ToUtf16(const std::string& text) {
  std::vector<uint16_t> units;
  units.reserve(text.size());
  // i always sits at the lead byte of a sequence; each pass decodes one sequence of one to four
  // bytes into a single code point.
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    uint32_t code = 0;
    size_t length = 0;
    uint32_t minimum = 0;
    // The lead byte sets the length and its payload bits; minimum is the smallest code point that
    // length may carry, so an overlong form fails the check below: C0 80 decodes to 0, which is
    // under 0x80.
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      length = 2;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      length = 3;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      length = 4;
      minimum = 0x10000;
    } else {
      throw ManifestParseException("record text is not UTF-8");
    }
    // A sequence cut off by the end of the text is rejected before any continuation byte is read.
    if (i + length > text.size()) throw ManifestParseException("record text is not UTF-8");
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      // Each continuation byte must have the form 10xxxxxx and adds six bits to the code point.
      if ((next & 0xC0) != 0x80) throw ManifestParseException("record text is not UTF-8");
      code = (code << 6) | (next & 0x3F);
    }
    // Besides overlong forms, this rejects values above U+10FFFF (lead bytes F5 to F7 reach them)
    // and the surrogate range, which UTF-8 may not encode.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      throw ManifestParseException("record text is not UTF-8");
    }
    // Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // D800+3D = D83D and DC00+200 = DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(code));
    }
    i += length;
  }
  return units;
}

// EscapeRecordString passes only units up to 0xFF, so one or two bytes always suffice: 0xE9
// becomes C3 A9.
void AppendUtf8(std::string& out, uint16_t unit) {
  if (unit < 0x80) {
    out.push_back(static_cast<char>(unit));
  } else {
    out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
}

// A tree that JSON cannot hold is refused: text at the root, or any node that has both text and
// children.
bool Representable(const ptree& tree, int depth) {
  if (depth == 0 && !tree.data().empty()) return false;
  if (!tree.data().empty() && !tree.empty()) return false;
  for (const auto& child : tree) {
    if (!Representable(child.second, depth + 1)) return false;
  }
  return true;
}

void WriteTree(std::string& out, const ptree& tree) {
  // A node without children is written as a string, numbers included, since a ptree holds only
  // text.
  if (tree.empty()) {
    out.push_back('"');
    out += EscapeRecordString(tree.data());
    out.push_back('"');
  } else if (tree.count("") == tree.size()) {
    out.push_back('[');
    bool first = true;
    for (const auto& child : tree) {
      if (!first) out.push_back(',');
      first = false;
      WriteTree(out, child.second);
    }
    out.push_back(']');
  } else {
    out.push_back('{');
    bool first = true;
    // Children are written in tree order, duplicate keys included, each key escaped like a value.
    for (const auto& child : tree) {
      if (!first) out.push_back(',');
      first = false;
      out.push_back('"');
      out += EscapeRecordString(child.first);
      out += "\":";
      WriteTree(out, child.second);
    }
    out.push_back('}');
  }
}

}  // namespace

std::string EscapeRecordString(const std::string& utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size() + 8);
  for (const uint16_t unit : ToUtf16(utf8)) {
    // Kept as they are: every unit from 0x20 to 0xFF except the quotation mark (0x22), the slash
    // (0x2F) and the backslash (0x5C).
    if (unit == 0x20 || unit == 0x21 || (unit >= 0x23 && unit <= 0x2E) ||
        (unit >= 0x30 && unit <= 0x5B) || (unit >= 0x5D && unit <= 0xFF)) {
      AppendUtf8(out, unit);
    } else if (unit == '\b') {
      out += "\\b";
    } else if (unit == '\f') {
      out += "\\f";
    } else if (unit == '\n') {
      out += "\\n";
    } else if (unit == '\r') {
      out += "\\r";
    } else if (unit == '\t') {
      out += "\\t";
    } else if (unit == '/') {
      out += "\\/";
    } else if (unit == '"') {
      out += "\\\"";
    } else if (unit == '\\') {
      out += "\\\\";
    } else {
      out += "\\u";
      out.push_back(kHex[(unit >> 12) & 0xF]);
      out.push_back(kHex[(unit >> 8) & 0xF]);
      out.push_back(kHex[(unit >> 4) & 0xF]);
      out.push_back(kHex[unit & 0xF]);
    }
  }
  return out;
}

std::string WriteRecordJson(const ptree& tree) {
  // The check runs before anything is written, so an unrepresentable tree yields an exception and
  // no text at all.
  if (!Representable(tree, 0)) {
    throw ManifestParseException("ptree contains data that cannot be represented in JSON format");
  }
  std::string out;
  WriteTree(out, tree);
  // The line feed ends every record, as the header promises.
  out.push_back('\n');
  return out;
}

}  // namespace kiv
