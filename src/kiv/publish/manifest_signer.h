// Signs published manifests: writes M.sig, the signed statement of a manifest M, beside it.
// The manifests themselves are never changed, so readers that know nothing of signing go on
// reading them as before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/signed_statement.h"

namespace kiv::publish {

struct SigningOptions {
  static constexpr int64_t kDefaultValidDays = 30;
  // Clients keep sequences in 64-bit signed integers; nothing above this is ever signed.
  static constexpr uint64_t kMaxSequence = 0x7FFFFFFFFFFFFFFFull;

  std::shared_ptr<const trust::SecretKey> key;
  // The file the key was read from. Signing refuses a key below the publishing root (the
  // server would hand it out), and keeps the sequence numbers it signed beside it (see
  // SequenceLedger). Empty for a key that has no file: neither is done.
  std::filesystem::path keyFile;
  int64_t expires = 0;  // seconds since the epoch, UTC; must lie in the future
  // Lets expires lie in the past: only for making expired statements in tests.
  bool allowPastExpiry = false;
  // Unset: one more than the highest sequence known for the same partner and package (or
  // node list), from the statements below the root and the key's ledger. Set: it must be
  // above that highest one, unless forceSequence.
  std::optional<uint64_t> sequence;
  bool forceSequence = false;
};

// The highest sequence known for a partner's package or node list, and where it was found.
struct KnownSequence {
  uint64_t sequence = 0;         // 0: none
  std::filesystem::path source;  // the statement or the key's ledger that holds it
};

// What RenewExpiring did with each statement it looked at.
struct RenewalReport {
  std::vector<std::filesystem::path> renewed;
  // Statements left alone that need a hand: signed by another key, or not where their
  // content says they belong; each with the reason.
  std::vector<std::pair<std::filesystem::path, std::string>> skipped;
  // Statements that expire within the window but could not be renewed, with the error.
  std::vector<std::pair<std::filesystem::path, std::string>> failed;
};

class ManifestSigner {
 public:
  // Throws PublishException without a key, PublishRefusedException for an expiry that is not
  // in the future (unless allowPastExpiry).
  explicit ManifestSigner(SigningOptions options);

  // M.sig for a manifest M.
  static std::filesystem::path SignaturePath(const std::filesystem::path& manifest);

  // Throws PublishRefusedException when the key file lies below root (real paths compared,
  // so links do not hide it). Called before anything below root is written.
  void CheckKeyOutsideRoot(const std::filesystem::path& root) const;

  // The highest sequence of the statements below root for the partner's package (every
  // statement in its manifests folder; with an empty packageId, the partner's node list) and
  // of the key's ledger. Throws PublishException when a statement cannot be read, unless
  // skipUnreadable.
  KnownSequence HighestSequence(const std::filesystem::path& root, const std::string& partnerId,
                                const std::string& packageId, bool skipUnreadable = false) const;

  // The sequence the next statement of a package (or node list) gets, recorded in the key's
  // ledger before it is returned so that no later signing uses it again: the one given, or one
  // more than the highest known. Throws PublishRefusedException for a given sequence that is
  // not above the highest known (unless forceSequence) or any above kMaxSequence, and
  // PublishException when what is known cannot be read.
  uint64_t ReserveSequence(const std::filesystem::path& root, const std::string& partnerId,
                           const std::string& packageId) const;
  // The checks of ReserveSequence without recording anything, so a publication can refuse a
  // given sequence before it copies a single file.
  void CheckSequence(const std::filesystem::path& root, const std::string& partnerId,
                     const std::string& packageId) const;

  // The signed statement of a package manifest's exact text, whose files lie below
  // filesFolder: every file is read again, its size and each chunk's CRC-32 must be the
  // manifest's, and each chunk's SHA-256 goes into the statement. The manifest must name
  // partnerId. Throws PublishException.
  std::string SignPackage(std::string_view manifestText, const std::filesystem::path& filesFolder,
                          const std::string& partnerId, trust::StatementRole role,
                          uint64_t sequence) const;

  // The signed statement of a node list's exact text. Throws PublishException.
  std::string SignNodeList(std::string_view manifestText, const std::string& partnerId,
                           uint64_t sequence) const;

  // Re-signs what is published below root with this signer's expiry, without touching the
  // manifests: the partner's node list (empty packageId); the package's current.xml (empty
  // versionId); or the version's manifest. Returns the statement written. Throws
  // PublishException.
  std::filesystem::path ResignPublished(const std::filesystem::path& root,
                                        const std::string& partnerId, const std::string& packageId,
                                        const std::string& versionId) const;

  // Makes an already published version the package's current one, so a publisher can send
  // clients back to it on purpose: current.xml becomes the version's manifest, byte for byte,
  // with a current-version statement at a sequence above every one signed for the package
  // (its files are read again and must match). Returns the statement written. Throws
  // PublishException (PublishRefusedException for the key or the sequence).
  std::filesystem::path PromoteVersion(const std::filesystem::path& root,
                                       const std::string& partnerId, const std::string& packageId,
                                       const std::string& versionId) const;

  // Re-signs, with this signer's expiry, every statement below root (the node lists'
  // nodes/P.xml.sig and the packages' manifests/ID/*.xml.sig) that expires before
  // now + windowSeconds, the expired ones included; an empty partnerId or packageId matches
  // any. Statements of another key are left alone and reported, as is a statement whose
  // content does not match where it lies. Each renewal gets the next sequence of its package.
  // Throws PublishRefusedException when this signer's own expiry falls inside the window (the
  // renewed statements would be due again at once).
  RenewalReport RenewExpiring(const std::filesystem::path& root, int64_t windowSeconds, int64_t now,
                              const std::string& partnerId = {},
                              const std::string& packageId = {}) const;

 private:
  uint64_t DecideSequence(const std::filesystem::path& root, const std::string& partnerId,
                          const std::string& packageId, bool record) const;

  SigningOptions options_;
};

}  // namespace kiv::publish
