// The publisher key a build profile names: the updater checks everything it downloads against
// it, and downloads nothing when the key cannot be read.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/settings/engine_settings.h"

namespace kiv::updater {

struct BuildProfile;
struct UpdaterParameters;

// The key file a profile names is missing or is not a public key; what() names the file and why.
class TrustedKeyException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The profile's value naming its publisher key file (a .pub file of "kiv keygen").
inline constexpr const char* kTrustedKeyFileValue = "trustedKeyFile";
// The folder below the data folder that keeps the highest sequence accepted per package.
inline constexpr const char* kTrustFolderName = "trust";

// The key file the profile names, a relative path taken from the folder of the program
// (programPath, absolute); empty when the profile names none. Throws TrustedKeyException when a
// relative path has no program folder to start from.
std::filesystem::path ProfileKeyFile(const BuildProfile& profile, const std::string& programPath);

// When the profile names a key file: its key becomes the settings' trusted key, and the accepted
// sequences are kept in the data folder's "trust" folder. Throws TrustedKeyException when the
// file is missing or does not read as a public key; the settings are then unchanged. When the
// profile names none, nothing changes. The parameters' recovery key files become the settings'
// recovery keys either way (ApplyRecoveryKeyFiles).
void ApplyProfileKey(const BuildProfile& profile, const UpdaterParameters& parameters,
                     EngineSettings& settings);

// The recovery key files (.pub files of "kiv keygen"): their keys become the settings' recovery
// keys, which may sign only a partner's key statement. Throws TrustedKeyException naming the file
// when one is missing or does not read as a public key; the settings are then unchanged.
void ApplyRecoveryKeyFiles(const std::vector<std::string>& files, EngineSettings& settings);

// With trusted keys: makes the settings' state folder ready before anything is downloaded.
// Returns true when this call made it (no earlier accepted sequence is known: a first run or a
// lost state, which the caller says once). Throws TrustedKeyException when no folder is set or
// it cannot be made or read (a 0-byte state file included). Without trusted keys: false.
bool PrepareTrustState(const EngineSettings& settings);

}  // namespace kiv::updater
