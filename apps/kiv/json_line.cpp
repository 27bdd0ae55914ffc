// The --json line writer: field formatting and JSON string escaping.
#include "json_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kiv::cli {

namespace {

// The length of the valid UTF-8 sequence at the start of text, or 0 when it is not one.
size_t Utf8Length(std::string_view text) {
  // Callers must pass a non-empty text, because the lead byte is read without a check.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t minimum = 0;
  uint32_t code = 0;
  if (lead < 0x80) return 1;
  // The lead byte's high bits give the sequence length. A stray continuation byte (10xxxxxx) or a
  // byte of 0xF8 and above falls to the else branch and is refused.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is refused.
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC: 0x2, then 0x82, then 0x20AC, which is at
    // least 0x800, so the length is 3.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n", ++i;
    } else if (c == '\t') {
      out += "\\t", ++i;
    } else if (c == '\r') {
      out += "\\r", ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (const size_t length = Utf8Length(text.substr(i)); length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
  return out;
}

JsonLine::JsonLine(std::string_view command, std::string_view type) {
  // Every line begins with schema, command and type in that order. text_ is kept without its
  // closing brace so that fields can be appended, and Text() adds the brace.
  text_ = "{";
  Int("schema", kJsonSchema);
  Str("command", command);
  Str("type", type);
}

JsonLine& JsonLine::Key(std::string_view key) {
  // A size above 1 means a field already follows the "{", so a comma is needed.
  if (text_.size() > 1) text_ += ',';
  text_ += JsonString(key);
  text_ += ':';
  // Key does not check for duplicates, so a repeated key is written twice; Has is how a caller can
  // ask first.
  keys_.emplace_back(key);
  return *this;
}

JsonLine& JsonLine::Str(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonString(value);
  return *this;
}

JsonLine& JsonLine::Int(std::string_view key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::UInt(std::string_view key, uint64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Num(std::string_view key, double value) {
  Key(key);
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(value)) {
    text_ += "null";
    return *this;
  }
  char number[32];
  // Numbers are fixed at three decimals: 2.5 is written 2.500 and 1/3 is written 0.333.
  std::snprintf(number, sizeof number, "%.3f", value);
  text_ += number;
  return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::Null(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}

JsonLine& JsonLine::Strs(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  text_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += JsonString(values[i]);
  }
  text_ += ']';
  return *this;
}

JsonLine& JsonLine::Raw(std::string_view key, std::string_view json) {
  Key(key);
  // The text is appended unescaped, so it must already be valid JSON, such as the output of
  // JsonArray or JsonObject.
  text_.append(json);
  return *this;
}

bool JsonLine::Has(std::string_view key) const {
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

std::string JsonLine::Text() const { return text_ + "}"; }

std::string JsonArray(const std::vector<std::string>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    // Elements are already JSON text and are not escaped, unlike JsonObject, which escapes both
    // keys and values as strings.
    text += values[i];
  }
  return text + "]";
}

std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ',';
    text += JsonString(fields[i].first) + ":" + JsonString(fields[i].second);
  }
  return text + "}";
}

}  // namespace kiv::cli
