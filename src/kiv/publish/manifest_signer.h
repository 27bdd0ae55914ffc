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

#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/signed_statement.h"

namespace kiv::publish {

struct SigningOptions {
  static constexpr int64_t kDefaultValidDays = 30;

  std::shared_ptr<const trust::SecretKey> key;
  int64_t expires = 0;  // seconds since the epoch, UTC; any time, the past included
  // Unset: one more than the highest sequence of the statements already below the root for
  // the same partner and package (or node list).
  std::optional<uint64_t> sequence;
};

class ManifestSigner {
 public:
  explicit ManifestSigner(SigningOptions options);

  // M.sig for a manifest M.
  static std::filesystem::path SignaturePath(const std::filesystem::path& manifest);

  // The sequence the next statement of a package (or, with an empty packageId, of the partner's
  // node list) gets: the one given, or one more than the highest found. Throws
  // PublishException when a statement there cannot be read.
  uint64_t NextSequence(const std::filesystem::path& root, const std::string& partnerId,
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
  // versionId); or the version's manifest. Returns the statements written. Throws
  // PublishException.
  std::filesystem::path ResignPublished(const std::filesystem::path& root,
                                        const std::string& partnerId, const std::string& packageId,
                                        const std::string& versionId) const;

 private:
  SigningOptions options_;
};

}  // namespace kiv::publish
