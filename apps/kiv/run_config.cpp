// kiv config: the settings kiv would use, and where each came from.
#include <map>

#include "client.h"
#include "commands.h"
#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/trust_exception.h"
#include "configuration.h"
#include "option_table.h"

namespace kiv::cli {

namespace {

std::string KeyIds(const std::vector<std::string>& lines) {
  std::string ids;
  for (const std::string& line : lines) {
    if (!ids.empty()) ids += " ";
    try {
      ids += trust::PublicKey::FromText(line).KeyId();
    } catch (const trust::TrustException& e) {
      // Loaded once already when the option was read; say what is wrong rather than nothing.
      ids += std::string("(unusable: ") + e.what() + ")";
    }
  }
  return ids;
}

// Maps a setting's origin to the word shown after "#" in the text and in the JSON "origin" field.
// The return after the switch covers a value outside the five listed enumerators.
std::string OriginText(const SettingOrigin& origin) {
  switch (origin.origin) {
    case Origin::Default:
      return "default";
    case Origin::File:
      return "file";
    case Origin::Environment:
      return "environment";
    case Origin::Stored:
      return "stored";
    case Origin::CommandLine:
      return "command line";
  }
  return "default";
}

}  // namespace

int RunConfig(const CommandLine& line, Output& output) {
  Client client(line, output);
  const EngineSettings& s = client.Settings();
  const EngineOptions& e = line.engine;
  // The text shows what an empty value means; the JSON keeps it empty.
  const bool json = output.Json();
  // Only the text output swaps an empty value for its placeholder, so JSON readers can still test
  // for "". For example, an empty caFile prints "(the system's authorities)" but stays "" in JSON.
  const auto orNone = [json](const std::string& value, const char* none) {
    return value.empty() && !json ? std::string(none) : value;
  };
  // Looked up by key name; the printed order comes from ConfigKeys, not from this map. Most values
  // come from the resolved EngineSettings; trusted-key, recovery-key and state-dir come from the
  // command line's engine options instead.
  const std::map<std::string, std::string> values = {
      {"manifest-host", s.manifestHost},
      {"ca-file", orNone(s.caFile, "(the system's authorities)")},
      {"geolocation-url", s.geolocationUrl},
      {"analytics-transfers-url", orNone(s.analyticsTransfersUrl, "(none: nothing is posted)")},
      {"analytics-events-url", orNone(s.analyticsEventsUrl, "(none: nothing is posted)")},
      {"log-level", std::to_string(s.logLevel)},
      {"threads", std::to_string(s.transferThreads)},
      {"optimizer", s.optimizer},
      {"requests-per-node", std::to_string(s.requestsPerNode)},
      {"requests-in-flight", std::to_string(s.requestsInFlight)},
      {"stall-time", std::to_string(s.requestStallSeconds)},
      {"manifest-budget", std::to_string(s.manifestFetchBudgetSeconds)},
      {"trusted-key", orNone(KeyIds(e.trustedKeys), "(none: signatures are not required)")},
      {"recovery-key", orNone(KeyIds(e.recoveryKeys), "(none)")},
      {"state-dir", orNone(e.stateFolder ? *e.stateFolder : DefaultStateFolder(), "(none known)")},
      {"sync", s.syncFiles ? "true" : "false"},
      {"log-runs-kept", std::to_string(s.logRunsKept)},
      {"log-bytes-kept", std::to_string(s.logBytesKept)},
      {"retries", std::to_string(line.transfer.retries)},
      {"partner", orNone(line.transfer.partnerId, "(none: give PARTNER)")},
  };
  std::string text;
  std::vector<std::string> rows;
  for (const std::string& key : ConfigKeys()) {
    const auto value = values.find(key);
    // A key listed by ConfigKeys with no entry here is still printed, with an empty value, rather
    // than being skipped.
    const std::string shown = value != values.end() ? value->second : "";
    const auto found = e.origins.find(key);
    // A key with no recorded origin uses a default-constructed SettingOrigin.
    const SettingOrigin origin = found != e.origins.end() ? found->second : SettingOrigin{};
    std::string left = key + " = " + shown;
    // Pads the "key = value" part to 48 columns so the "#" comments line up. For example, "threads
    // = 8" (11 characters) gets 37 spaces; a longer part is left as it is, not cut.
    if (left.size() < 48) left.resize(48, ' ');
    text += left + "  # " + OriginText(origin) +
            (origin.where.empty() ? std::string() : " (" + origin.where + ")") + "\n";
    rows.push_back(JsonObject({{"key", key},
                               {"value", shown},
                               {"origin", OriginText(origin)},
                               {"where", origin.where},
                               {"variable", EnvironmentName(key)}}));
  }
  std::string files;
  for (const std::string& file : e.configFiles) files += "# read " + file + "\n";
  // In text, the files read are listed as "# read" lines above the settings, or a single line says
  // that none was read.
  output.Print(files.empty() ? "# no configuration file was read\n" + text : files + text);
  // The JSON result holds one object per key, including its environment variable name, plus the
  // list of files read.
  output.Result().Raw("settings", JsonArray(rows)).Strs("files", e.configFiles);
  return 0;
}

}  // namespace kiv::cli
