// The signed statement beside a manifest: the manifest's raw bytes as fetched, the statement
// fetched from the same host (the manifest's URL + ".sig") and checked under the trusted keys.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/manifest/manifest_source.h"
#include "kiv/trust/signed_statement.h"

namespace kiv::http {
class Session;
}

namespace kiv {

struct EngineSettings;
struct HttpManifestEndpoint;
class ManifestSourceSlot;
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

// The FatalError content-error status of a refused manifest, with the reason for the client.
WorkStatus StatementRefusedStatus(const std::string& reason);

}  // namespace kiv
