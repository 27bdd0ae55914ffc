// Fetching and verifying the statement beside a manifest.
#include "kiv/pipeline/manifest_statement.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <ctime>
#include <sstream>

#include "kiv/manifest/http_manifest_endpoint.h"
#include "kiv/manifest/http_manifest_source.h"
#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/manifest_work_support.h"
#include "kiv/settings/constants.h"
#include "kiv/settings/engine_settings.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/trust/key_statement.h"
#include "kiv/trust/posix/file_sequence_state.h"
#include "kiv/trust/statement_check.h"
#include "kiv/trust/trust_exception.h"
#include "kiv/work/work_status.h"

namespace kiv {

// bytes_ is replaced by the whole content of output after the inner fetch returns, so it holds
// what the last successful Fetch produced; a fetch that throws leaves the previous bytes in place.
void RecordingManifestSource::Fetch(const std::string& key, std::stringstream& output) {
  inner_->Fetch(key, output);
  bytes_ = output.str();
}

// Parsing passes straight through and records nothing; only Fetch is recorded.
void RecordingManifestSource::Parse(std::istream& input, boost::property_tree::ptree& tree) {
  inner_->Parse(input, tree);
}

namespace {

// A statement is text that the statement parser reads; this source only fetches.
class StatementSource : public HttpManifestSource {
 public:
  using HttpManifestSource::HttpManifestSource;
  // Callers of this source only Fetch; any attempt to parse through it ends in
  // ManifestParseException.
  void Parse(std::istream&, boost::property_tree::ptree&) override {
    throw ManifestParseException();
  }
};

}  // namespace

// Key texts are parsed in settings order, and the first one that fails aborts the whole list, so a
// partial key set is never returned; no configured texts give an empty vector.
std::vector<trust::PublicKey> TrustedKeys(const EngineSettings& settings) {
  std::vector<trust::PublicKey> keys;
  for (const std::string& text : settings.trustedKeys) {
    try {
      keys.push_back(trust::PublicKey::FromText(text));
    } catch (const trust::TrustException& e) {
      throw StatementRefusedException(std::string("a trusted key is not usable: ") + e.what());
    }
  }
  return keys;
}

namespace {

// The text of manifestUrl + ".sig".
std::string FetchStatementText(const HttpManifestEndpoint& endpoint,
                               const std::string& manifestUrl,
                               std::shared_ptr<http::Session> session, ManifestSourceSlot& slot,
                               const std::string& subject) {
  // For a manifest URL M the statement is fetched from M.sig on the same host.
  const std::string url = manifestUrl + ".sig";
  // The cap is the smaller of the endpoint's own limit and the largest statement text plus 4096
  // bytes, so a statement fetch never reads more than the endpoint allows.
  const uint64_t maxBytes =
      std::min<uint64_t>(endpoint.maxBytes, trust::Statement::kMaxTextSize + 4096);
  auto source = std::make_shared<StatementSource>(url, endpoint.requestFactory, std::move(session),
                                                  endpoint.connectTimeout, endpoint.timeout,
                                                  maxBytes);
  std::stringstream text;
  // The guard stores the source in the slot so another thread can abort the blocking Fetch, and it
  // clears the slot on every exit, including the throws below.
  ManifestSourceSlotGuard guard(slot, source);
  try {
    // The key is empty because the source's URL already names the statement.
    source->Fetch(std::string(), text);
  } catch (const ManifestLocatorException&) {
    throw StatementRefusedException(subject + " has no signed statement (" + url + ")");
  } catch (const ManifestParseException&) {
    throw StatementRefusedException("the signed statement of " + subject + " is too large");
  }
  return text.str();
}

}  // namespace

trust::Statement FetchVerifiedStatement(const HttpManifestEndpoint& endpoint,
                                        const std::string& manifestUrl,
                                        std::shared_ptr<http::Session> session,
                                        ManifestSourceSlot& slot,
                                        const std::vector<trust::PublicKey>& keys,
                                        const std::string& subject) {
  const std::string text =
      FetchStatementText(endpoint, manifestUrl, std::move(session), slot, subject);
  try {
    // Any trust failure, whether the text is malformed or no supplied key verifies it, becomes a
    // StatementRefusedException that names the subject.
    return trust::VerifySignedStatement(text, keys);
  } catch (const trust::TrustException& e) {
    throw StatementRefusedException("the signed statement of " + subject +
                                    " is refused: " + e.what());
  }
}

// Same shape as TrustedKeys: the first unreadable recovery key refuses everything.
std::vector<trust::PublicKey> RecoveryKeys(const EngineSettings& settings) {
  std::vector<trust::PublicKey> keys;
  for (const std::string& text : settings.recoveryKeys) {
    try {
      keys.push_back(trust::PublicKey::FromText(text));
    } catch (const trust::TrustException& e) {
      throw StatementRefusedException(std::string("a recovery key is not usable: ") + e.what());
    }
  }
  return keys;
}

SigningKeys PartnerSigningKeys(const HttpManifestEndpoint& endpoint,
                               std::shared_ptr<http::Session> session, ManifestSourceSlot& slot,
                               const EngineSettings& settings, const std::string& partnerId) {
  // Both key lists are parsed before anything is fetched, so an unreadable key text refuses
  // without contacting the host.
  const std::vector<trust::PublicKey> configured = TrustedKeys(settings);
  const std::vector<trust::PublicKey> recovery = RecoveryKeys(settings);
  // Without a state nothing stops an older manifest or a revoked key: nothing is used at all.
  if (settings.sequenceStateFolder.empty()) {
    throw StatementRefusedException(
        "keys are trusted, but no state folder keeps what was accepted before");
  }
  const std::string subject = "the key statement of partner `" + partnerId + "`";
  const std::string url =
      ComposeManifestUrl(endpoint.address, trust::KeyStatementUrlPath(partnerId));
  // The key statement is capped at 64 lines of the largest allowed line size, or the endpoint's
  // limit if that is smaller.
  const uint64_t maxBytes =
      std::min<uint64_t>(endpoint.maxBytes, trust::Statement::kMaxLineSize * 64);
  auto source = std::make_shared<StatementSource>(url, endpoint.requestFactory, std::move(session),
                                                  endpoint.connectTimeout, endpoint.timeout,
                                                  maxBytes);
  std::stringstream text;
  // Stays true unless the host reports no key statement; a missing one is not an error and leaves
  // the kept keys in force.
  bool published = true;
  {
    // The inner scope ends the guard before the state folder is touched, so the slot is already
    // empty while the state is updated.
    ManifestSourceSlotGuard guard(slot, source);
    try {
      source->Fetch(std::string(), text);
    } catch (const ManifestLocatorException&) {
      // None published: the keys stay as they are.
      published = false;
    } catch (const ManifestParseException&) {
      throw StatementRefusedException(subject + " is too large");
    }
  }
  trust::posix::FileSequenceState state(settings.sequenceStateFolder);
  SigningKeys result;
  // The lambda's return value tells Update whether kept was changed; the result is filled inside
  // it so keys and revocations come from the same state that was adopted into.
  state.Update([&](trust::TrustState& kept) {
    bool changed = false;
    if (published) {
      try {
        // The current wall-clock time, in seconds, is passed to the adoption check alongside the
        // configured and recovery keys.
        changed = trust::AdoptKeyStatement(kept, partnerId, text.str(), configured, recovery,
                                           static_cast<int64_t>(std::time(nullptr)));
      } catch (const trust::TrustException& e) {
        throw StatementRefusedException(subject + " is refused: " + e.what());
      }
    }
    // Computed even when nothing was published, from the kept state and the configured keys.
    result.keys = trust::SigningKeysInForce(kept, partnerId, configured);
    // A partner never seen before has no entry, and then revoked stays empty.
    if (const auto found = kept.partners.find(partnerId); found != kept.partners.end()) {
      result.revoked.assign(found->second.revoked.begin(), found->second.revoked.end());
    }
    return changed;
  });
  return result;
}

trust::Statement FetchVerifiedStatement(const HttpManifestEndpoint& endpoint,
                                        const std::string& manifestUrl,
                                        std::shared_ptr<http::Session> session,
                                        ManifestSourceSlot& slot, const SigningKeys& keys,
                                        const std::string& subject) {
  // The same fetch as the key-list overload, but the check goes through VerifyStatementText so
  // revocations are reported.
  return VerifyStatementText(
      FetchStatementText(endpoint, manifestUrl, std::move(session), slot, subject), keys, subject);
}

trust::Statement VerifyStatementText(const std::string& text, const SigningKeys& keys,
                                     const std::string& subject) {
  try {
    // The signer's key id is read before verification, so a statement signed by a revoked key is
    // refused with that reason instead of a plain "no key verifies"; a text that does not parse
    // also ends up as a refusal below.
    const std::string keyId = trust::ParseSignedStatement(text).statement.keyId;
    if (std::find(keys.revoked.begin(), keys.revoked.end(), keyId) != keys.revoked.end()) {
      throw trust::TrustException("it is signed by key " + keyId +
                                  ", which the partner's key statement revoked or replaced");
    }
    // Only the keys in force are tried; revoked ids were already rejected above.
    return trust::VerifySignedStatement(text, keys.keys);
  } catch (const trust::TrustException& e) {
    throw StatementRefusedException("the signed statement of " + subject +
                                    " is refused: " + e.what());
  }
}

// Unlike PartnerSigningKeys, the state is only read, never written, and recovery keys are not
// parsed.
SigningKeys KeptSigningKeys(const EngineSettings& settings, const std::string& partnerId) {
  const std::vector<trust::PublicKey> configured = TrustedKeys(settings);
  if (settings.sequenceStateFolder.empty()) {
    throw StatementRefusedException(
        "keys are trusted, but no state folder keeps what was accepted before");
  }
  const trust::TrustState kept =
      trust::posix::FileSequenceState(settings.sequenceStateFolder).Read();
  SigningKeys result;
  result.keys = trust::SigningKeysInForce(kept, partnerId, configured);
  if (const auto found = kept.partners.find(partnerId); found != kept.partners.end()) {
    result.revoked.assign(found->second.revoked.begin(), found->second.revoked.end());
  }
  return result;
}

std::string PackageSubject(const std::string& packageId, const std::string& versionId) {
  std::string subject = "package `" + packageId + "`";
  // The version prefix is added for any versionId other than Unspecified.
  if (versionId != Unspecified) subject = "version `" + versionId + "` of " + subject;
  return subject;
}

std::string PackageStatementProblem(const trust::Statement& statement,
                                    const PackageManifest& package, const std::string& bytes,
                                    const std::string& partnerId, const std::string& packageId,
                                    const std::string& versionId) {
  // With no explicit version, the expected version is the one the fetched manifest itself names,
  // and the statement must claim the current-version role.
  const bool current = versionId == Unspecified;
  trust::StatementExpectation expected;
  expected.role =
      current ? trust::StatementRole::CurrentVersion : trust::StatementRole::ExplicitVersion;
  expected.partnerId = partnerId;
  expected.packageId = packageId;
  expected.versionId = current ? package.GetVersionId() : versionId;
  // The digest covers the raw fetched bytes, so any change to them, even one that parses the same,
  // breaks the match.
  expected.manifestSha256 = trust::Sha256::Of(bytes);
  // An explicit version stays valid for good: a restored transfer must still find its version.
  expected.checkExpiry = current;
  expected.now = static_cast<int64_t>(std::time(nullptr));
  // Basic binding is checked first; per-file chunk digests are compared only once it passes, and
  // only the first problem found is reported.
  if (std::string problem = trust::StatementProblem(statement, expected); !problem.empty()) {
    return problem;
  }
  // One (path, chunk count) pair per file, in the manifest's file order, for comparison with the
  // statement's chunk digests.
  std::vector<std::pair<std::string, uint64_t>> files;
  for (const auto& file : package.GetFiles()) {
    files.emplace_back(file->GetPath(), file->GetChunkCount());
  }
  return trust::ChunkDigestsProblem(statement, files);
}

trust::Statement CheckPackageStatement(const HttpManifestEndpoint& endpoint,
                                       const std::string& manifestUrl,
                                       std::shared_ptr<http::Session> session,
                                       ManifestSourceSlot& slot, const EngineSettings& settings,
                                       const std::string& partnerId, const std::string& packageId,
                                       const std::string& versionId, const PackageManifest& package,
                                       const std::string& bytes,
                                       const std::function<bool()>& stopped) {
  const std::string subject = PackageSubject(packageId, versionId);
  // session is copied here, not moved, because the statement fetch below still needs it; only that
  // last use moves it. Keys come first because adopting a key statement can change which keys
  // verify the package statement.
  const SigningKeys keys = PartnerSigningKeys(endpoint, session, slot, settings, partnerId);
  // stopped may be an empty function, hence the check before calling it; it is asked only between
  // fetches, not during one.
  if (stopped && stopped()) throw ManifestAbortedException();
  trust::Statement statement =
      FetchVerifiedStatement(endpoint, manifestUrl, std::move(session), slot, keys, subject);
  if (stopped && stopped()) throw ManifestAbortedException();
  if (std::string problem =
          PackageStatementProblem(statement, package, bytes, partnerId, packageId, versionId);
      !problem.empty()) {
    throw StatementRefusedException("the signed statement of " + subject +
                                    " does not match its manifest: " + problem);
  }
  // A current version never goes back. The larger sequence is kept before any file is opened.
  if (versionId == Unspecified) {
    // The version suffix goes into the refusal message, for example " (version `7`)", so the
    // message names the version the manifest claims.
    AcceptStatementSequence(settings, partnerId, packageId, statement, subject,
                            " (version `" + package.GetVersionId() + "`)");
  }
  return statement;
}

void AcceptStatementSequence(const EngineSettings& settings, const std::string& partnerId,
                             const std::string& packageId, const trust::Statement& statement,
                             const std::string& subject, const std::string& what) {
  trust::posix::FileSequenceState state(settings.sequenceStateFolder);
  trust::SequenceVerdict verdict;
  state.Update([&](trust::TrustState& kept) {
    // The state is copied before the change so Update is told to write only when AcceptSequence
    // actually changed something.
    const trust::TrustState before = kept;
    verdict = trust::AcceptSequence(kept, partnerId, packageId, statement.sequence,
                                    statement.keyId);
    return !(kept == before);
  });
  // The verdict is read after Update has returned, so the refusal is thrown outside the state
  // update. Example: sequence 5 after 8 was accepted gives "... goes back to sequence 5 (version
  // `v`) after sequence 8 was accepted ...".
  if (!verdict.accepted) {
    throw StatementRefusedException(subject + " goes back to sequence " +
                                    std::to_string(statement.sequence) + what + " after sequence " +
                                    std::to_string(verdict.highest) +
                                    " was accepted: an older one is refused");
  }
}

WorkStatus TrustStateFailureStatus(const trust::SequenceStateException& e) {
  // State failures are reported as WriteError with a "sequence state: " detail, while the
  // client-facing reason is worded separately.
  auto data = MakeTransferErrorData(TransferError::WriteError,
                                    std::string("sequence state: ") + e.what());
  data->SetReason(std::string("the accepted versions cannot be recorded: ") + e.what());
  return WorkStatus(WorkResult::FatalError, std::move(data));
}

WorkStatus StatementRefusedStatus(const std::string& reason) {
  // The detail carries a "refused manifest: " prefix, and the client's reason is the bare text.
  auto data = MakeTransferErrorData(TransferError::ContentError, "refused manifest: " + reason);
  data->SetReason(reason);
  return WorkStatus(WorkResult::FatalError, std::move(data));
}

}  // namespace kiv
