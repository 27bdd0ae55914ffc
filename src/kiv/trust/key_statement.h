// Key rotation: the key statement a partner publishes at keys/<partner>.keys below the served
// root (the signed statement text of role keys, signature line included), which names the keys
// that sign the partner's manifests and node lists from now on and the keys revoked.
//
// Two roles of keys sign it. A signing key in force signs a planned rotation: the statement
// names its successor, and the signer is replaced. A recovery key (kept offline, never signing a
// manifest) signs a recovery after a signing key leaked or was lost: its statement wins over any
// statement of a signing key, whatever the sequence numbers. Every key that an adopted statement
// revokes or replaces stays refused, even when the client is still configured to trust it, and
// the sequences such keys set are forgotten, so that a thief's jump to a huge sequence number is
// undone by the recovery.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/signed_statement.h"
#include "kiv/trust/trust_state.h"

namespace kiv::trust {

// The rules of adopting a key statement fetched for a partner, against the state kept so far:
//  - the same statement as the one adopted: nothing new (even once expired);
//  - otherwise it must be signed by a recovery key, or by a signing key in force; be the key
//    statement of that partner; not be expired; and carry a higher sequence than the adopted one
//    unless it is a recovery statement replacing one of a signing key;
//  - adopted: the named keys are in force, the revoked keys and every key in force before that
//    the statement does not name (the signer included) are revoked, and the partner's sequences
//    set by any key not in force any longer are dropped.
// Returns true when the state changed. Throws TrustException saying why the statement is refused.
bool AdoptKeyStatement(TrustState& state, const std::string& partnerId, std::string_view fileText,
                       const std::vector<PublicKey>& configured,
                       const std::vector<PublicKey>& recovery, int64_t now);

// root/keys/<partner>.keys
std::filesystem::path KeyStatementPath(const std::filesystem::path& root,
                                       const std::string& partnerId);
// The URL path the manifest host serves it under: "/keys/<partner>.keys".
std::string KeyStatementUrlPath(const std::string& partnerId);

struct KeyRotation {
  std::string partnerId;
  std::vector<PublicKey> newKeys;  // the signing keys in force afterwards
  std::vector<std::string> revokedKeyIds;
  int64_t expires = 0;
  // Unset: one more than the sequence of the statement already published (1 when there is
  // none); a recovery statement after one at the highest sequence starts again from 1.
  std::optional<uint64_t> sequence;
};

// Signs the rotation with the signer (a signing key in force, or a recovery key) and writes it
// to KeyStatementPath, replacing any statement there (a new file renamed over the old one).
// Returns the path. Throws TrustException when the values cannot be signed or written.
std::filesystem::path PublishKeyStatement(const std::filesystem::path& root,
                                          const KeyRotation& rotation, const SecretKey& signer,
                                          bool byRecovery);

}  // namespace kiv::trust
