// Reading the build profile's publisher key into the engine settings.
#include "kiv/updater/trusted_key.h"

#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/posix/file_sequence_state.h"
#include "kiv/trust/trust_exception.h"
#include "kiv/updater/build_profile.h"
#include "kiv/updater/updater_parameters.h"

namespace kiv::updater {

std::filesystem::path ProfileKeyFile(const BuildProfile& profile, const std::string& programPath) {
  const std::filesystem::path named = profile.Value(kTrustedKeyFileValue);
  // Empty or absolute names are returned as given.
  if (named.empty() || named.is_absolute()) return named;
  const std::filesystem::path program = programPath;
  if (!program.is_absolute()) {
    throw TrustedKeyException("the trusted key file " + named.string() +
                              " is relative, and the program's own folder is not known");
  }
  // Relative names start from the program's folder: /opt/k/updater with keys/a.pub gives
  // /opt/k/keys/a.pub.
  return (program.parent_path() / named).lexically_normal();
}

void ApplyProfileKey(const BuildProfile& profile, const UpdaterParameters& parameters,
                     EngineSettings& settings) {
  // The recovery keys come first: a key file that cannot be read stops the run all the same.
  if (!parameters.recoveryKeyFiles.empty()) {
    // The recovery keys are loaded into a copy, so a throw leaves settings untouched; only
    // recoveryKeys is copied back.
    EngineSettings checked = settings;
    ApplyRecoveryKeyFiles(parameters.recoveryKeyFiles, checked);
    settings.recoveryKeys = std::move(checked.recoveryKeys);
  }
  const std::filesystem::path file = ProfileKeyFile(profile, parameters.programPath);
  // Without a key file, only the recovery keys have changed.
  if (file.empty()) return;
  std::string line;
  try {
    line = trust::PublicKey::Load(file).ToLine();
  } catch (const trust::TrustException& e) {
    throw TrustedKeyException("the trusted key cannot be used, so nothing is downloaded: " +
                              std::string(e.what()));
  }
  // This sets exactly one trusted key, replacing any earlier list.
  settings.trustedKeys = {line};
  settings.sequenceStateFolder =
      (std::filesystem::path(parameters.dataFolder) / kTrustFolderName).string();
}

void ApplyRecoveryKeyFiles(const std::vector<std::string>& files, EngineSettings& settings) {
  std::vector<std::string> lines;
  for (const std::string& file : files) {
    try {
      lines.push_back(trust::PublicKey::Load(file).ToLine());
    } catch (const trust::TrustException& e) {
      throw TrustedKeyException("the recovery key cannot be used, so nothing is downloaded: " +
                                std::string(e.what()));
    }
  }
  // This replaces the recovery keys; an empty files list leaves none.
  settings.recoveryKeys = std::move(lines);
}

bool PrepareTrustState(const EngineSettings& settings) {
  // Without trusted keys, the disk is not touched.
  if (settings.trustedKeys.empty()) return false;
  if (settings.sequenceStateFolder.empty()) {
    throw TrustedKeyException(
        "keys are trusted, but no folder keeps what was accepted before, so nothing is "
        "downloaded");
  }
  try {
    // Prepare's result is returned as is, and its SequenceStateException becomes a
    // TrustedKeyException.
    return trust::posix::FileSequenceState(settings.sequenceStateFolder).Prepare();
  } catch (const trust::SequenceStateException& e) {
    throw TrustedKeyException("the trust state cannot be used, so nothing is downloaded: " +
                              std::string(e.what()));
  }
}

}  // namespace kiv::updater
