// Where a kept transfer stood when kiv last let go of it (its state, its error, the bytes of its
// chunks that verified), noted in the transfer's sidecar so that "kiv transfers" can say so
// without starting the transfer again. The record itself holds only the transfer's identity.
#pragma once

#include <filesystem>
#include <string>

#include "kiv/transfer/transfer_names.h"
#include "kiv/transfer/transfer_status.h"

namespace kiv::cli {


// Notes the status in the sidecar of transfer id in the records folder; empty, or why it could
// not (the note only informs, so the caller says so and goes on).
std::string NoteStoredProgress(const std::filesystem::path& folder, const std::string& id,
                               const TransferStatus& status);
// Removes <folder>/<id>.progress, where kiv kept the note before it went into the sidecar.
void RemoveLegacyProgress(const std::filesystem::path& folder, const std::string& id);
// "Suspended  45.0% (36.0 MiB of 80.0 MiB)", "waiting to retry after NetworkError  ...", or
// "Suspended  progress unknown" without a note; a sidecar that cannot be read says why.
std::string DescribeStoredProgress(const std::filesystem::path& folder, const std::string& id);

}  // namespace kiv::cli
