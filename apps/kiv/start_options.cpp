// Applying a stored transfer's start options to its resume.
#include "start_options.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kiv/publish/publish_names.h"
#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::cli {

namespace {

using KeyBytes = std::array<uint8_t, trust::PublicKey::kSize>;

// Drops trailing CR and LF characters and cuts text longer than 72 characters to 69 plus "...",
// which is 72 in all, before Printable and the quotes.
std::string Quote(const std::string& text) {
  std::string shown = text;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  if (shown.size() > 72) shown = shown.substr(0, 69) + "...";
  return "\"" + publish::Printable(shown) + "\"";
}

// The keys' ids, in the order given: "a1b2c3d4e5f60718, ...".
std::string KeyIds(const std::vector<trust::PublicKey>& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "" : ", ") + key.KeyId();
  return text;
}

// Gives a sorted list of raw key bytes with duplicates removed, so order and repeats do not
// matter: {A, B, A} compares equal to {B, A}.
std::vector<KeyBytes> SortedBytes(const std::vector<trust::PublicKey>& keys) {
  std::vector<KeyBytes> bytes;
  for (const auto& key : keys) bytes.push_back(key.Bytes());
  std::sort(bytes.begin(), bytes.end());
  bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
  return bytes;
}

}  // namespace

// Throws UsageError on refusal. It first loads the stored keys and checks them against any
// --trusted-key, then always takes the stored keys, then takes each stored setting the command
// line did not give.
void ApplyStartOptions(const std::string& transferId, const TransferStartOptions& stored,
                       EngineOptions& engine) {
  const std::string prefix = "kiv resume: ";
  std::vector<trust::PublicKey> storedKeys;
  // Every stored key must load; the message numbers keys from 1.
  for (size_t i = 0; i < stored.trustedKeys.size(); ++i) {
    try {
      storedKeys.push_back(trust::PublicKey::FromText(stored.trustedKeys[i]));
    } catch (const trust::TrustException& e) {
      throw UsageError(prefix + "trusted key " + std::to_string(i + 1) + " of transfer " +
                       transferId + " (" + Quote(stored.trustedKeys[i]) + ") cannot be loaded: " +
                       e.what() + "; the transfer is not resumed without it");
    }
  }
  if (engine.FromCommandLine("trusted-key")) {
    std::vector<trust::PublicKey> givenKeys;
    // Loaded from their files when the command line was read.
    for (const std::string& line : engine.trustedKeys) {
      // These were already loaded once when the command line was read, so no catch is given here.
      givenKeys.push_back(trust::PublicKey::FromText(line));
    }
    // Trusted keys cannot be added on resume to a transfer started without any.
    if (storedKeys.empty()) {
      throw UsageError(prefix + "transfer " + transferId +
                       " was started without --trusted-key and resumes so; to check "
                       "signatures, run kiv get with --trusted-key into the same folder (it keeps "
                       "the chunks already there)");
    }
    // The given set must equal the stored set once sorted and deduplicated. The same keys in
    // another order or repeated pass.
    if (SortedBytes(givenKeys) != SortedBytes(storedKeys)) {
      throw UsageError(prefix + "transfer " + transferId + " was started with trusted key" +
                       (storedKeys.size() > 1 ? "s " : " ") + KeyIds(storedKeys) +
                       "; --trusted-key " + KeyIds(givenKeys) +
                       " would change that (leave --trusted-key out: the resume uses the keys "
                       "the transfer was started with)");
    }
  }
  // Even when the command line matched, the stored key texts replace the given ones.
  engine.trustedKeys = stored.trustedKeys;

  // What the transfer was started with beats the environment and the configuration files; the
  // command line beats it.
  const auto stored_ = [&](const char* key) {
    // Marks a setting as coming from this transfer's stored options, with "transfer <id>" as where
    // it came from.
    engine.origins[key] = {Origin::Stored, "transfer " + transferId};
  };
  if (!engine.FromCommandLine("trusted-key")) stored_("trusted-key");
  if (!engine.FromCommandLine("manifest-host")) {
    engine.manifestHost = stored.manifestHost;
    stored_("manifest-host");
  }
  if (!engine.FromCommandLine("geolocation-url")) {
    engine.geolocationUrl = stored.geolocationUrl;
    stored_("geolocation-url");
  }
  // A stored CA file is used only when it is non-empty and readable now. errno is saved at once,
  // before anything else can change it.
  if (!engine.FromCommandLine("ca-file") && !stored.caFile.empty()) {
    if (::access(stored.caFile.c_str(), R_OK) != 0) {
      const int error = errno;
      throw UsageError(prefix + "the CA file transfer " + transferId + " was started with, " +
                       Quote(stored.caFile) + ", cannot be read: " + std::strerror(error) +
                       "; give --ca-file");
    }
    engine.caFile = stored.caFile;
    stored_("ca-file");
  }
  // Analytics count as given if --no-analytics or either URL came from the command line; then
  // nothing stored touches them.
  const bool analyticsGiven = engine.noAnalytics ||
                              engine.FromCommandLine("analytics-transfers-url") ||
                              engine.FromCommandLine("analytics-events-url");
  // Both stored URLs empty means the transfer was started without analytics, so analytics are
  // turned off again.
  if (!analyticsGiven && stored.analyticsTransfersUrl.empty() &&
      stored.analyticsEventsUrl.empty()) {
    // Started with --no-analytics.
    engine.noAnalytics = true;
  }
  if (!analyticsGiven) {
    // Empty when the transfer was started without: then nothing is posted.
    engine.analyticsTransfersUrl = stored.analyticsTransfersUrl;
    engine.analyticsEventsUrl = stored.analyticsEventsUrl;
    // An empty stored URL is cleared rather than set to "", so the setting counts as unset.
    if (stored.analyticsTransfersUrl.empty()) engine.analyticsTransfersUrl.reset();
    if (stored.analyticsEventsUrl.empty()) engine.analyticsEventsUrl.reset();
    stored_("analytics-transfers-url");
    stored_("analytics-events-url");
  }
  // Files are synced if either the command line or the stored start options asked for it; neither
  // can switch it off.
  engine.sync = engine.sync || stored.syncFiles;
}

}  // namespace kiv::cli
