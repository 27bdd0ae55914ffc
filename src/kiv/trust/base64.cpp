// Base64 in both directions, strict on reading.
#include "kiv/trust/base64.h"

namespace kiv::trust {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index in kAlphabet, or -1 for any other character, '=' included.
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string EncodeBase64(const uint8_t* data, size_t length) {
  std::string text;
  // Four characters per started group of three bytes: 4 bytes give 8.
  text.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    const uint32_t block = static_cast<uint32_t>(data[i]) << 16 |
                           (left > 1 ? static_cast<uint32_t>(data[i + 1]) << 8 : 0u) |
                           (left > 2 ? static_cast<uint32_t>(data[i + 2]) : 0u);
    text += kAlphabet[block >> 18 & 63];
    text += kAlphabet[block >> 12 & 63];
    // A last group of one byte yields two characters and "==", of two bytes three characters and
    // "=".
    text += left > 1 ? kAlphabet[block >> 6 & 63] : '=';
    text += left > 2 ? kAlphabet[block & 63] : '=';
  }
  return text;
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  // Only whole four-character groups are accepted; an empty text decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    // Padding is read only in the last group; an '=' anywhere else, such as the third character of
    // "ab=c", reaches Value and is rejected.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    uint32_t block = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Padded positions count as zero bits.
      const int value = j >= 4 - static_cast<size_t>(padding) ? 0 : Value(text[i + j]);
      if (value < 0) return std::nullopt;
      block = block << 6 | static_cast<uint32_t>(value);
    }
    // The 24 bits give three bytes, one fewer for each padding character.
    bytes.push_back(static_cast<uint8_t>(block >> 16));
    if (padding < 2) bytes.push_back(static_cast<uint8_t>(block >> 8));
    if (padding < 1) bytes.push_back(static_cast<uint8_t>(block));
    // Bits that the padding leaves unused must be zero, or two texts would mean one value.
    if ((padding == 1 && (block & 0xFF) != 0) || (padding == 2 && (block & 0xFFFF) != 0)) {
      return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace kiv::trust
