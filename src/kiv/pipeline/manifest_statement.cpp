// Fetching and verifying the statement beside a manifest.
#include "kiv/pipeline/manifest_statement.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "kiv/manifest/http_manifest_endpoint.h"
#include "kiv/manifest/http_manifest_source.h"
#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/pipeline/manifest_work_support.h"
#include "kiv/settings/engine_settings.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/trust/trust_exception.h"
#include "kiv/work/work_status.h"

namespace kiv {

void RecordingManifestSource::Fetch(const std::string& key, std::stringstream& output) {
  inner_->Fetch(key, output);
  bytes_ = output.str();
}

void RecordingManifestSource::Parse(std::istream& input, boost::property_tree::ptree& tree) {
  inner_->Parse(input, tree);
}

namespace {

// A statement is text that the statement parser reads; this source only fetches.
class StatementSource : public HttpManifestSource {
 public:
  using HttpManifestSource::HttpManifestSource;
  void Parse(std::istream&, boost::property_tree::ptree&) override {
    throw ManifestParseException();
  }
};

}  // namespace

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

trust::Statement FetchVerifiedStatement(const HttpManifestEndpoint& endpoint,
                                        const std::string& manifestUrl,
                                        std::shared_ptr<http::Session> session,
                                        ManifestSourceSlot& slot,
                                        const std::vector<trust::PublicKey>& keys,
                                        const std::string& subject) {
  const std::string url = manifestUrl + ".sig";
  const uint64_t maxBytes =
      std::min<uint64_t>(endpoint.maxBytes, trust::Statement::kMaxTextSize + 4096);
  auto source = std::make_shared<StatementSource>(url, endpoint.requestFactory, std::move(session),
                                                  endpoint.connectTimeout, endpoint.timeout,
                                                  maxBytes);
  std::stringstream text;
  {
    ManifestSourceSlotGuard guard(slot, source);
    try {
      source->Fetch(std::string(), text);
    } catch (const ManifestLocatorException&) {
      throw StatementRefusedException(subject + " has no signed statement (" + url + ")");
    } catch (const ManifestParseException&) {
      throw StatementRefusedException("the signed statement of " + subject + " is too large");
    }
  }
  try {
    return trust::VerifySignedStatement(text.str(), keys);
  } catch (const trust::TrustException& e) {
    throw StatementRefusedException("the signed statement of " + subject +
                                    " is refused: " + e.what());
  }
}

WorkStatus StatementRefusedStatus(const std::string& reason) {
  auto data = MakeTransferErrorData(TransferError::ContentError, "refused manifest: " + reason);
  data->SetReason(reason);
  return WorkStatus(WorkResult::FatalError, std::move(data));
}

}  // namespace kiv
