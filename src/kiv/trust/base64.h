// Base64 (RFC 4648, standard alphabet, with padding) for keys and signatures in text files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::trust {

std::string EncodeBase64(const uint8_t* data, size_t length);

// Strict: only the canonical encoding is accepted (padding as written by EncodeBase64, no
// blanks, unused bits zero), so one value has exactly one text.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace kiv::trust
