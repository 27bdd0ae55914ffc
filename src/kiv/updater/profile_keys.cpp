// Reading the publisher keys a profile file names into the engine settings.
#include "kiv/updater/profile_keys.h"

#include <filesystem>
#include <string>
#include <vector>

#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/trust_exception.h"
#include "kiv/updater/trusted_key.h"
#include "kiv/updater/updater_parameters.h"

namespace kiv::updater {

void ApplyTrustedKeyFiles(const UpdaterParameters& parameters, EngineSettings& settings) {
  // Without key files the settings are left as they are.
  if (parameters.trustedKeyFiles.empty()) return;
  std::vector<std::string> lines;
  for (const std::string& file : parameters.trustedKeyFiles) {
    try {
      // Every file is loaded before the settings are touched, so a throw leaves them unchanged.
      lines.push_back(trust::PublicKey::Load(file).ToLine());
    } catch (const trust::TrustException& e) {
      throw TrustedKeyException("the trusted key cannot be used, so nothing is downloaded: " +
                                std::string(e.what()));
    }
  }
  // This replaces any earlier trusted keys instead of adding to them.
  settings.trustedKeys = std::move(lines);
  // The accepted sequences live in <dataFolder>/trust.
  settings.sequenceStateFolder =
      (std::filesystem::path(parameters.dataFolder) / kTrustFolderName).string();
}

}  // namespace kiv::updater
