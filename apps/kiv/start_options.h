// kiv resume goes on with what its transfer was started with: the publisher keys, the manifest
// host, the CA file, the geolocation and analytics endpoints and --sync, as the engine kept them
// beside the transfer's record.
#pragma once

#include <string>

#include "command_line.h"
#include "kiv/transfer/transfer_sidecar.h"

namespace kiv::cli {

// Fills the resume's engine options from the stored ones. The keys are the stored ones: each
// must load, and --trusted-key given to the resume must name exactly the same keys (neither
// fewer, nor others, nor any for a transfer started without). An endpoint or CA file given to
// the resume is used instead of the stored one for this run; --sync turns syncing on, never
// off; a transfer started without analytics resumes without. Throws UsageError ("kiv resume:
// ...", one line) when the transfer cannot be resumed as it was started.
void ApplyStartOptions(const std::string& transferId, const TransferStartOptions& stored,
                       EngineOptions& engine);

}  // namespace kiv::cli
