// Adopting and publishing key statements.
#include "kiv/trust/key_statement.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "kiv/trust/statement_check.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::trust {

namespace {

std::string IdOf(const std::array<uint8_t, PublicKey::kSize>& bytes) {
  return PublicKey(bytes).KeyId();
}

}  // namespace

bool AdoptKeyStatement(TrustState& state, const std::string& partnerId, std::string_view fileText,
                       const std::vector<PublicKey>& configured,
                       const std::vector<PublicKey>& recovery, int64_t now) {
  const SignedStatement parsed = ParseSignedStatement(fileText);
  const Statement& s = parsed.statement;
  // The digest covers the signed text only, not the file as fetched, and identifies the adopted
  // statement: the same statement fetched again returns false before any check, even after it has
  // expired.
  const Sha256Digest digest = Sha256::Of(parsed.text);
  const auto found = state.partners.find(partnerId);
  const PartnerKeys* adopted = found == state.partners.end() ? nullptr : &found->second;
  if (adopted != nullptr && adopted->digest == digest) return false;

  // Role and partner are checked after the identity test, so an adopted statement is never refused
  // on a later fetch.
  if (s.role != StatementRole::Keys) {
    throw TrustException(std::string("it is the statement of a ") + RoleName(s.role) +
                         ", not a key statement");
  }
  if (s.partnerId != partnerId) throw TrustException("it is for partner " + s.partnerId);

  // Who signed it: a recovery key, else a signing key in force.
  bool byRecovery = false;
  bool verified = false;
  bool named = false;
  for (const PublicKey& key : recovery) {
    if (key.KeyId() != s.keyId) continue;
    named = true;
    if (key.Verify(parsed.text, parsed.signature)) verified = byRecovery = true;
  }
  if (!verified) {
    // Reached only when no recovery key verified: a signing key that an adopted statement revoked
    // or replaced is refused by id, even when it is still among the configured keys.
    if (IsRevoked(state, partnerId, s.keyId)) {
      throw TrustException("it is signed by key " + s.keyId + ", which was revoked or replaced");
    }
    for (const PublicKey& key : SigningKeysInForce(state, partnerId, configured)) {
      if (key.KeyId() != s.keyId) continue;
      named = true;
      if (key.Verify(parsed.text, parsed.signature)) verified = true;
    }
  }
  if (!verified) {
    throw TrustException(named ? "the signature of key " + s.keyId + " does not verify"
                               : "it is signed by key " + s.keyId +
                                     ", which is neither a signing key in force nor a recovery "
                                     "key of this client");
  }
  // Expiry allows for clock skew: the statement is refused only when now is past expires plus
  // kAllowedClockSkew.
  if (s.expires + StatementExpectation::kAllowedClockSkew < now) {
    throw TrustException("it expired at " + FormatUtcTime(s.expires));
  }
  // Suppose the adopted statement, signed by a signing key, has sequence 7. Another signing-key
  // statement at 7 is refused, while a recovery statement at 3 is accepted. A recovery statement
  // that follows a recovery statement still needs a sequence above the adopted one.
  if (adopted != nullptr && s.sequence <= adopted->sequence &&
      !(byRecovery && !adopted->byRecovery)) {
    throw TrustException("its sequence " + std::to_string(s.sequence) +
                         " is not above the adopted key statement's " +
                         std::to_string(adopted->sequence) + ": an older key statement is refused");
  }

  // Ids come from the named key bytes, and a set drops duplicates. A named value that is not a
  // valid key throws inside IdOf.
  std::set<std::string> namedIds;
  for (const auto& key : s.signingKeys) namedIds.insert(IdOf(key));
  PartnerKeys next;
  // Revocations accumulate across statements and are never forgotten here. Only the erase below
  // lifts one.
  if (adopted != nullptr) next.revoked = adopted->revoked;
  if (!byRecovery) {
    // Only a recovery may bring a revoked key back.
    for (const std::string& id : namedIds) {
      if (next.revoked.count(id) != 0) {
        throw TrustException("it names key " + id + ", which was revoked or replaced");
      }
    }
  }
  // A key that is both named and listed as revoked stays revoked, because the erase below skips
  // it.
  for (const std::string& id : s.revokedKeyIds) next.revoked.insert(id);
  // The keys in force before that the statement does not keep are replaced.
  std::set<std::string> before;
  if (adopted != nullptr) {
    for (const auto& key : adopted->signingKeys) before.insert(IdOf(key));
  }
  // In a planned rotation the signer is replaced unless it names itself. In a recovery the signer
  // is a recovery key, not a signing key, so it is left out.
  if (!byRecovery) before.insert(s.keyId);
  // For example, if A was in force and a statement signed by A names B, then A is not named and
  // becomes revoked.
  for (const std::string& id : before) {
    if (namedIds.count(id) == 0) next.revoked.insert(id);
  }
  // Named keys are taken out of the revoked set. For a non-recovery statement the check above
  // already refused any revoked name, so in practice this revives keys only in a recovery.
  for (const std::string& id : namedIds) {
    if (std::find(s.revokedKeyIds.begin(), s.revokedKeyIds.end(), id) == s.revokedKeyIds.end()) {
      next.revoked.erase(id);
    }
  }
  next.sequence = s.sequence;
  next.byRecovery = byRecovery;
  next.signerKeyId = s.keyId;
  next.digest = digest;
  next.signingKeys = s.signingKeys;
  // The partner's entry is replaced whole. It takes the keys, sequence, signer, digest and
  // recovery flag of this statement.
  state.partners[partnerId] = std::move(next);

  // What keys no longer in force accepted is forgotten: their highest sequences (a thief's jump
  // to the top included) must not hold back the keys in force.
  std::set<std::string> inForce;
  // Keys in force are computed again from the state just stored, so they reflect this statement.
  for (const PublicKey& key : SigningKeysInForce(state, partnerId, configured)) {
    inForce.insert(key.KeyId());
  }
  // Erases, for this partner only, every kept sequence whose keyId is no longer in force. The
  // iterator returned by erase keeps the walk valid.
  for (auto it = state.sequences.begin(); it != state.sequences.end();) {
    if (it->first.first == partnerId && inForce.count(it->second.keyId) == 0) {
      it = state.sequences.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

std::filesystem::path KeyStatementPath(const std::filesystem::path& root,
                                       const std::string& partnerId) {
  return root / "keys" / (partnerId + ".keys");
}

std::string KeyStatementUrlPath(const std::string& partnerId) {
  return "/keys/" + partnerId + ".keys";
}

std::filesystem::path PublishKeyStatement(const std::filesystem::path& root,
                                          const KeyRotation& rotation, const SecretKey& signer,
                                          bool byRecovery) {
  const std::filesystem::path path = KeyStatementPath(root, rotation.partnerId);
  Statement s;
  s.role = StatementRole::Keys;
  s.partnerId = rotation.partnerId;
  s.expires = rotation.expires;
  for (const PublicKey& key : rotation.newKeys) s.signingKeys.push_back(key.Bytes());
  s.revokedKeyIds = rotation.revokedKeyIds;
  // A sequence given by the caller is used as it is, without comparing it to the published one.
  if (rotation.sequence) {
    s.sequence = *rotation.sequence;
  } else {
    s.sequence = 1;
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // A file that exists but cannot be read stops publishing instead of restarting at 1.
      if (!in) throw TrustException("cannot read the key statement " + path.string());
      uint64_t published = 0;
      try {
        // Only the sequence of the published statement is taken. A parse failure asks the caller
        // to give the sequence explicitly.
        published = ParseSignedStatement(text.str()).statement.sequence;
      } catch (const TrustException& e) {
        throw TrustException("the key statement " + path.string() +
                             " does not read (" + e.what() + "); give the sequence");
      }
      // For example, published 5 gives 6. At kMaxSequence a recovery keeps the sequence at 1, and
      // a signing key is refused.
      if (published < Statement::kMaxSequence) {
        s.sequence = published + 1;
      } else if (!byRecovery) {
        throw TrustException("the key statement " + path.string() +
                             " is at the highest sequence; only a recovery key can follow it");
      }
    }
  }
  // Signing happens before the disk is touched, so a signing failure leaves the published file
  // unchanged.
  const std::string text = SignStatement(s, signer);

  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    throw TrustException("cannot create " + path.parent_path().string() + ": " + error.message());
  }
  // The temporary file sits beside the target, so rename replaces the target in one step within
  // the same directory. Readers see the old statement or the new one. O_TRUNC overwrites a
  // leftover temporary file, and O_NOFOLLOW refuses a link in its place.
  const std::filesystem::path temporary = path.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        0644);
  if (fd < 0) {
    throw TrustException("cannot create " + temporary.string() + ": " + std::strerror(errno));
  }
  size_t done = 0;
  int failure = 0;
  // Partial writes continue from `done`, and EINTR retries. Any other error stops the loop with
  // its errno.
  while (done < text.size() && failure == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) failure = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  // fsync precedes the rename so the renamed file holds the full text. A close error is kept only
  // when nothing failed earlier.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  // On any failure the temporary file is removed and the first errno is reported.
  if (failure != 0) {
    ::unlink(temporary.c_str());
    throw TrustException("cannot write " + path.string() + ": " + std::strerror(failure));
  }
  return path;
}

}  // namespace kiv::trust
