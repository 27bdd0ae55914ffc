// The publisher keys a profile file names: read into the engine settings before the run.
#pragma once

#include "kiv/settings/engine_settings.h"

namespace kiv::updater {

struct UpdaterParameters;

// When the parameters name trusted key files: their keys become the settings' trusted keys (any
// of them may sign), and the accepted sequences are kept in the data folder's "trust" folder.
// Throws TrustedKeyException (trusted_key.h) when a file is missing or does not read as a public
// key; the settings are then unchanged. Without key files nothing changes.
void ApplyTrustedKeyFiles(const UpdaterParameters& parameters, EngineSettings& settings);

}  // namespace kiv::updater
