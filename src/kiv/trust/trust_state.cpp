// The trust state's text form and the rules of accepting a sequence.
#include "kiv/trust/trust_state.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "kiv/trust/base64.h"
#include "kiv/trust/signed_statement.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::trust {

namespace {

// Version 1 holds bare entries; version 2, the only version written, holds lines tagged "seq" or
// "keys".
constexpr std::string_view kHeaderV1 = "kiv-sequences 1";
constexpr std::string_view kHeaderV2 = "kiv-sequences 2";

// Turns each byte into two lowercase hex digits, so ids holding any bytes become single fields
// without blanks; "ab" becomes "6162".
std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The inverse of Hex: it accepts lowercase digits only, an even length and a non-empty input. An
// empty package is therefore written as "-" instead.
bool Unhex(std::string_view hex, std::string& out) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    out += static_cast<char>(value);
  }
  return true;
}

// Unlike the statement parser, this accepts leading zeros. from_chars takes no plus sign, and for
// this unsigned type no minus sign either; values out of range fail.
bool Decimal(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool IsKeyId(std::string_view value) {
  if (value.size() != 16) return false;
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Keeps empty pieces: "a,,b" gives three parts, and the empty one then fails the key length or key
// id check.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

[[noreturn]] void Unreadable(size_t line, const std::string& why) {
  throw SequenceStateException("line " + std::to_string(line) + ": " + why);
}

}  // namespace

// A "seq" line holds the hex partner, hex package or "-", the sequence, and the key id or "-". A
// "keys" line holds the hex partner, sequence, "recovery" or "signing", signer id, digest,
// comma-joined base64 keys, and comma-joined revoked ids or "-".
std::string WriteTrustState(const TrustState& state) {
  std::string out = std::string(kHeaderV2) + "\n";
  for (const auto& [key, accepted] : state.sequences) {
    out += "seq " + Hex(key.first) + " " + (key.second.empty() ? "-" : Hex(key.second)) + " " +
           std::to_string(accepted.sequence) + " " +
           (accepted.keyId.empty() ? "-" : accepted.keyId) + "\n";
  }
  for (const auto& [partner, keys] : state.partners) {
    std::string signing;
    for (const auto& key : keys.signingKeys) {
      if (!signing.empty()) signing += ",";
      signing += EncodeBase64(key.data(), key.size());
    }
    std::string revoked;
    for (const std::string& id : keys.revoked) {
      if (!revoked.empty()) revoked += ",";
      revoked += id;
    }
    out += "keys " + Hex(partner) + " " + std::to_string(keys.sequence) + " " +
           (keys.byRecovery ? "recovery" : "signing") + " " + keys.signerKeyId + " " +
           ToHex(keys.digest) + " " + signing + " " + (revoked.empty() ? "-" : revoked) + "\n";
  }
  return out;
}

// Reads either version. Fields are split on whitespace, so no field may contain a blank. A later
// line for the same partner and package, or the same partner's keys, replaces an earlier one.
TrustState ParseTrustState(std::string_view text) {
  if (text.empty()) throw SequenceStateException("it is empty");
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);
  const bool first = line == kHeaderV1;
  if (!first && line != kHeaderV2) Unreadable(1, "not a kiv sequence state");
  TrustState state;
  size_t number = 1;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    std::string partner;
    if (first) {
      std::string package;
      uint64_t sequence = 0;
      if (f.size() != 3 || !Unhex(f[0], partner) || !Unhex(f[1], package) ||
          !Decimal(f[2], sequence)) {
        Unreadable(number, "not a sequence entry");
      }
      // Version 1 entries record no key id, so they load with an empty one.
      state.sequences[{partner, package}] = {sequence, {}};
    } else if (!f.empty() && f[0] == "seq") {
      std::string package;
      uint64_t sequence = 0;
      if (f.size() != 5 || !Unhex(f[1], partner) || (f[2] != "-" && !Unhex(f[2], package)) ||
          !Decimal(f[3], sequence) || (f[4] != "-" && !IsKeyId(f[4]))) {
        Unreadable(number, "not a sequence entry");
      }
      state.sequences[{partner, package}] = {sequence, f[4] == "-" ? std::string() : f[4]};
    } else if (!f.empty() && f[0] == "keys") {
      PartnerKeys keys;
      // The digest is decoded only when the field count is right, so f[5] is never read out of
      // range.
      const auto digest = f.size() == 8 ? Sha256FromHex(f[5]) : std::nullopt;
      if (f.size() != 8 || !Unhex(f[1], partner) || !Decimal(f[2], keys.sequence) ||
          (f[3] != "recovery" && f[3] != "signing") || !IsKeyId(f[4]) || !digest) {
        Unreadable(number, "not a key entry");
      }
      keys.byRecovery = f[3] == "recovery";
      keys.signerKeyId = f[4];
      keys.digest = *digest;
      for (const std::string& text64 : Split(f[6], ',')) {
        const auto bytes = DecodeBase64(text64);
        if (!bytes || bytes->size() != PublicKey::kSize) Unreadable(number, "bad signing key");
        std::array<uint8_t, PublicKey::kSize> key{};
        std::copy(bytes->begin(), bytes->end(), key.begin());
        keys.signingKeys.push_back(key);
      }
      if (f[7] != "-") {
        for (const std::string& id : Split(f[7], ',')) {
          if (!IsKeyId(id)) Unreadable(number, "bad revoked key id");
          keys.revoked.insert(id);
        }
      }
      state.partners[partner] = std::move(keys);
    } else {
      Unreadable(number, "unknown entry");
    }
  }
  return state;
}

// Accepts a sequence equal to or above the highest recorded for the partner and package, and
// stores only a strictly higher one together with its key id. For example, with 5 recorded, 4 is
// refused, 5 is accepted and leaves the state unchanged, and 6 is accepted and stored. A sequence
// above kMaxSequence is refused, though highest still reports the recorded value.
SequenceVerdict AcceptSequence(TrustState& state, const std::string& partnerId,
                               const std::string& packageId, uint64_t sequence,
                               const std::string& keyId) {
  SequenceVerdict verdict;
  const auto key = std::make_pair(partnerId, packageId);
  const auto found = state.sequences.find(key);
  if (found != state.sequences.end()) verdict.highest = found->second.sequence;
  if (sequence > Statement::kMaxSequence) return verdict;
  if (found != state.sequences.end() && sequence < verdict.highest) return verdict;
  verdict.accepted = true;
  if (found == state.sequences.end() || sequence > verdict.highest) {
    state.sequences[key] = {sequence, keyId};
  }
  return verdict;
}

bool IsRevoked(const TrustState& state, const std::string& partnerId, const std::string& keyId) {
  const auto found = state.partners.find(partnerId);
  return found != state.partners.end() && found->second.revoked.count(keyId) != 0;
}

// Keys from the partner's stored key entry come first, then the configured keys. Any key whose id
// is revoked is dropped, and byte-identical keys are kept once, so configured keys still count
// alongside stored ones unless revoked.
std::vector<PublicKey> SigningKeysInForce(const TrustState& state, const std::string& partnerId,
                                          const std::vector<PublicKey>& configured) {
  std::vector<PublicKey> keys;
  const auto add = [&](const PublicKey& key) {
    if (IsRevoked(state, partnerId, key.KeyId())) return;
    for (const PublicKey& have : keys) {
      if (have.Bytes() == key.Bytes()) return;
    }
    keys.push_back(key);
  };
  if (const auto found = state.partners.find(partnerId); found != state.partners.end()) {
    for (const auto& bytes : found->second.signingKeys) add(PublicKey(bytes));
  }
  for (const PublicKey& key : configured) add(key);
  return keys;
}

}  // namespace kiv::trust
