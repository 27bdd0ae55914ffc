// kiv's note beside a kept transfer record: where the transfer stood when kiv last let go of it
// (its state, its error, the bytes of its chunks that verified), so that "kiv transfers" can say
// so without starting the transfer again. The record itself holds only the transfer's identity.
#pragma once

#include <filesystem>
#include <string>

#include "kiv/transfer/transfer_status.h"

namespace kiv::cli {

const char* StateName(TransferState state);
const char* ErrorName(TransferError error);

// Writes <folder>/<id>.progress whole (a new file renamed into place); failures are ignored,
// since the note only informs.
void WriteStoredProgress(const std::filesystem::path& folder, const std::string& id,
                         const TransferStatus& status);
void RemoveStoredProgress(const std::filesystem::path& folder, const std::string& id);
// "Suspended  45.0% (36.0 MiB of 80.0 MiB)", "waiting to retry after NetworkError  ...", or
// "Suspended  progress unknown" without a note.
std::string DescribeStoredProgress(const std::filesystem::path& folder, const std::string& id);

}  // namespace kiv::cli
