// What a client keeps between runs about the statements it accepted: the highest sequence of
// each partner's node list and of each package's current version, with the key that signed it,
// and per partner the key statement it adopted (the signing keys in force, the revoked keys).
//
// Text form, one entry a line, ids in hexadecimal so that no id can break a line:
//   kiv-sequences 2
//   seq <hex partner> <hex package, or "-" for the node list> <decimal> <key id, or "-">
//   keys <hex partner> <decimal> <"recovery" or "signing"> <signer key id> <sha256 hex>
//        <signing keys in base64, comma-separated> <revoked key ids, comma-separated, or "-">
// (the keys entry is one line). A file of the first format ("kiv-sequences 1", lines
// "<hex partner> <hex package> <decimal>") still reads: its sequences have no key id.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/sequence_state.h"
#include "kiv/trust/sha256.h"

namespace kiv::trust {

struct AcceptedSequence {
  uint64_t sequence = 0;
  std::string keyId;  // empty: kept before the signer was recorded

  bool operator==(const AcceptedSequence&) const = default;
};

// The key statement a client adopted for one partner.
struct PartnerKeys {
  uint64_t sequence = 0;
  bool byRecovery = false;  // signed by a recovery key
  std::string signerKeyId;
  Sha256Digest digest{};  // of the statement's signed text
  std::vector<std::array<uint8_t, PublicKey::kSize>> signingKeys;
  // Every key revoked or replaced by an adopted statement, this one or an earlier one.
  std::set<std::string> revoked;

  bool operator==(const PartnerKeys&) const = default;
};

struct TrustState {
  // (partner, package) -> highest accepted; the node list's package id is empty.
  std::map<std::pair<std::string, std::string>, AcceptedSequence> sequences;
  std::map<std::string, PartnerKeys> partners;

  bool operator==(const TrustState&) const = default;
};

std::string WriteTrustState(const TrustState& state);
// Throws SequenceStateException saying what is wrong; the empty text is not a state.
TrustState ParseTrustState(std::string_view text);

// Accepts a sequence at least as high as the one kept for the partner's package (the node list:
// an empty package id) and keeps the higher one with its signer; refuses a lower one and
// changes nothing. A sequence above Statement::kMaxSequence is always refused.
SequenceVerdict AcceptSequence(TrustState& state, const std::string& partnerId,
                               const std::string& packageId, uint64_t sequence,
                               const std::string& keyId);

// The keys that may sign the partner's manifests and node lists: the configured (trusted) keys
// and those of the adopted key statement, less every revoked or replaced key.
std::vector<PublicKey> SigningKeysInForce(const TrustState& state, const std::string& partnerId,
                                          const std::vector<PublicKey>& configured);
// True when an adopted key statement of the partner revoked or replaced the key.
bool IsRevoked(const TrustState& state, const std::string& partnerId, const std::string& keyId);

}  // namespace kiv::trust
