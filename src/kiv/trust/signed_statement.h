// The statement a publisher signs beside each manifest M, in the file M.sig: which manifest
// bytes (by SHA-256) are the real ones for which role, partner, package and version, until
// when, with which sequence number, and the SHA-256 of every chunk the manifest lists.
//
// M.sig is the statement's text followed by one line "signature <base64 of 64 bytes>", the
// Ed25519 signature over the statement's exact bytes. The statement's text:
//
//   kiv-statement 1
//   key-id <16 hexadecimal digits: the signing key's id>
//   role node-list | current-version | explicit-version | keys
//   partner <partner id>
//   package <package id>              (package roles only)
//   version <version id>              (package roles only)
//   sequence <decimal, at most 2^63-1>
//   expires <YYYY-MM-DDTHH:MM:SSZ>
//   manifest-sha256 <64 hexadecimal digits>    (every role but keys)
//   signing-key <base64 of a public key>       (keys only: one or more, the keys in force)
//   revoke <16 hexadecimal digits: a key id>   (keys only: none or more)
//   file <path inside the package>    (package roles: one per file, then its chunks)
//   chunk <index from 0> <64 hexadecimal digits>
//
// Each line ends with "\n". The header fields come before the first file, each once, in any
// order; an unknown format version or field, a duplicate, a malformed number, digest or time,
// a chunk index out of turn, a repeated file, or a text over the size limits is refused.
//
// A key statement (role keys) is published on its own, not beside a manifest: it says which
// keys sign the partner's manifests and node lists from now on and which keys are revoked. It is
// signed either by a key in force (a planned rotation) or by a recovery key, which signs nothing
// else and overrides whatever a signing key stated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/sha256.h"

namespace kiv::trust {

enum class StatementRole : uint8_t {
  NodeList,
  CurrentVersion,   // the package's current.xml; names the version it holds
  ExplicitVersion,  // the package's <version>.xml
  Keys,             // the partner's signing keys and revoked keys
};

const char* RoleName(StatementRole role);

struct FileDigests {
  std::string path;
  std::vector<Sha256Digest> chunks;  // in chunk order

  bool operator==(const FileDigests&) const = default;
};

struct Statement {
  static constexpr uint32_t kFormatVersion = 1;
  // The highest sequence number a statement may carry: the sequences stay signed 64-bit numbers
  // everywhere, and a statement at the very top of the unsigned range could never be followed.
  static constexpr uint64_t kMaxSequence = 0x7FFFFFFFFFFFFFFFull;
  // Limits of the parser: the whole text, and one line.
  static constexpr size_t kMaxTextSize = 64u << 20;
  static constexpr size_t kMaxLineSize = 4096;

  std::string keyId;
  StatementRole role = StatementRole::NodeList;
  std::string partnerId;
  std::string packageId;  // empty for the node list
  std::string versionId;  // empty for the node list
  uint64_t sequence = 0;
  int64_t expires = 0;  // seconds since 1970-01-01 00:00:00 UTC
  Sha256Digest manifestSha256{};
  std::vector<FileDigests> files;  // empty for the node list
  // Role keys: the signing keys in force after this statement (at least one), in the given
  // order, and the ids of the keys it revokes.
  std::vector<std::array<uint8_t, PublicKey::kSize>> signingKeys;
  std::vector<std::string> revokedKeyIds;

  bool operator==(const Statement&) const = default;
};

// The statement's text. Throws TrustException for values the parser would refuse.
std::string WriteStatement(const Statement& statement);
// Throws TrustException saying which line is wrong and how.
Statement ParseStatement(std::string_view text);

// The content of M.sig: the statement with the key's id, signed by key.
std::string SignStatement(Statement statement, const SecretKey& key);

struct SignedStatement {
  std::string_view text;  // the statement's exact bytes, inside the parsed file's text
  Ed25519Signature signature{};
  Statement statement;
};

// Splits and parses M.sig without checking the signature. Throws TrustException.
SignedStatement ParseSignedStatement(std::string_view fileText);

// Parses M.sig and checks its signature under the trusted key its key id names; several
// trusted keys may be given so that a publisher can move to a new key. Throws TrustException
// when the text is malformed, no trusted key has the id, or the signature does not verify.
Statement VerifySignedStatement(std::string_view fileText, const std::vector<PublicKey>& trusted);

// "YYYY-MM-DDTHH:MM:SSZ" and back; the parser returns false for any other text or an
// impossible date.
std::string FormatUtcTime(int64_t secondsSinceEpoch);
bool ParseUtcTime(std::string_view text, int64_t& secondsSinceEpoch);

}  // namespace kiv::trust
