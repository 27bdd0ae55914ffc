// The signed statement beside a manifest: the manifest's raw bytes as fetched, the statement
// fetched from the same host (the manifest's URL + ".sig") and checked under the trusted keys.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/manifest/manifest_source.h"
#include "kiv/trust/sequence_state.h"
#include "kiv/trust/signed_statement.h"

namespace kiv::http {
class Session;
}

namespace kiv {

struct EngineSettings;
struct HttpManifestEndpoint;
class ManifestSourceSlot;
class PackageManifest;
struct WorkStatus;

// Reads through another source and keeps the exact bytes it fetched.
class RecordingManifestSource : public ManifestSource {
 public:
  explicit RecordingManifestSource(std::shared_ptr<ManifestSource> inner)
      : inner_(std::move(inner)) {}

  void Fetch(const std::string& key, std::stringstream& output) override;
  void Parse(std::istream& input, boost::property_tree::ptree& tree) override;

  const std::string& Bytes() const { return bytes_; }

 private:
  std::shared_ptr<ManifestSource> inner_;
  std::string bytes_;
};

// A manifest that must not be used: the reason says which manifest and why.
class StatementRefusedException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The trusted keys of the settings. Throws StatementRefusedException for a key text that does
// not read (the check fails closed).
std::vector<trust::PublicKey> TrustedKeys(const EngineSettings& settings);

// Fetches manifestUrl + ".sig" (the fetch is abortable through the slot) and verifies it under
// the keys. Throws StatementRefusedException when the host has no statement or it does not
// verify; a fetch that fails otherwise raises the manifest exceptions as a manifest fetch does.
trust::Statement FetchVerifiedStatement(const HttpManifestEndpoint& endpoint,
                                        const std::string& manifestUrl,
                                        std::shared_ptr<http::Session> session,
                                        ManifestSourceSlot& slot,
                                        const std::vector<trust::PublicKey>& keys,
                                        const std::string& subject);

// The keys that may sign what a partner publishes, and the keys its key statement revoked.
struct SigningKeys {
  std::vector<trust::PublicKey> keys;
  std::vector<std::string> revoked;
};

// The recovery keys of the settings. Throws StatementRefusedException for a key text that does
// not read.
std::vector<trust::PublicKey> RecoveryKeys(const EngineSettings& settings);

// The partner's signing keys in force: the trusted keys of the settings, after the partner's key
// statement (keys/<partner>.keys on the manifest host; none there means no rotation) was checked
// and adopted into the state folder. Throws StatementRefusedException when the settings keep no
// state folder or the key statement is refused, trust::SequenceStateException when the state
// cannot be read or written; a fetch that fails otherwise raises the manifest exceptions.
SigningKeys PartnerSigningKeys(const HttpManifestEndpoint& endpoint,
                               std::shared_ptr<http::Session> session, ManifestSourceSlot& slot,
                               const EngineSettings& settings, const std::string& partnerId);

// FetchVerifiedStatement under the partner's keys; a statement of a revoked key is refused as
// such.
trust::Statement FetchVerifiedStatement(const HttpManifestEndpoint& endpoint,
                                        const std::string& manifestUrl,
                                        std::shared_ptr<http::Session> session,
                                        ManifestSourceSlot& slot, const SigningKeys& keys,
                                        const std::string& subject);

// The statement text (the content of M.sig) verified under the partner's keys; a statement of a
// revoked key is refused as such. Throws StatementRefusedException.
trust::Statement VerifyStatementText(const std::string& text, const SigningKeys& keys,
                                     const std::string& subject);

// The partner's signing keys as the state folder keeps them, without asking the manifest host
// for a newer key statement (a check that stays offline). Throws StatementRefusedException when
// the settings keep no state folder or a key text does not read, trust::SequenceStateException
// when the state cannot be read.
SigningKeys KeptSigningKeys(const EngineSettings& settings, const std::string& partnerId);

// How the messages name a package: "package `x`", or "version `2` of package `x`" for a version
// other than Unspecified.
std::string PackageSubject(const std::string& packageId, const std::string& versionId);

// Empty when the statement binds the package manifest (its exact bytes) asked for as partnerId,
// packageId and versionId (Unspecified: the current version, whose statement must not have
// expired) and covers every file of it chunk for chunk; otherwise the reason.
std::string PackageStatementProblem(const trust::Statement& statement,
                                    const PackageManifest& package, const std::string& bytes,
                                    const std::string& partnerId, const std::string& packageId,
                                    const std::string& versionId);

// The package manifest's statement checked as every package manifest from the host is: the
// partner's signing keys (its key statement adopted), the statement beside manifestUrl verified
// under them and bound to the manifest's bytes, and for the current version its sequence kept as
// the highest accepted. stopped is asked after each fetch: true ends the check with
// ManifestAbortedException. Throws StatementRefusedException, trust::SequenceStateException, and
// the manifest exceptions of a fetch that fails otherwise.
trust::Statement CheckPackageStatement(const HttpManifestEndpoint& endpoint,
                                       const std::string& manifestUrl,
                                       std::shared_ptr<http::Session> session,
                                       ManifestSourceSlot& slot, const EngineSettings& settings,
                                       const std::string& partnerId, const std::string& packageId,
                                       const std::string& versionId, const PackageManifest& package,
                                       const std::string& bytes,
                                       const std::function<bool()>& stopped);

// Keeps the statement's sequence as the highest accepted for the partner's package (the node
// list: an empty package id), with its signer. Throws StatementRefusedException for a sequence
// below the one kept, trust::SequenceStateException when the state cannot be read or written.
void AcceptStatementSequence(const EngineSettings& settings, const std::string& partnerId,
                             const std::string& packageId, const trust::Statement& statement,
                             const std::string& subject, const std::string& what);

// The FatalError write-error status of a state that cannot be read or written.
WorkStatus TrustStateFailureStatus(const trust::SequenceStateException& e);

// The FatalError content-error status of a refused manifest, with the reason for the client.
WorkStatus StatementRefusedStatus(const std::string& reason);

}  // namespace kiv
