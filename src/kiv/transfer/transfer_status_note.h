// Where a kept transfer stood when it was last let go of (its state, its error, the bytes of its
// chunks that verified, and when), noted in the transfer's sidecar so that the stored transfers
// can be listed without starting them. Clients of an earlier engine kept the note in
// "<id>.progress" beside the record, as lines of name=value; it is read when the sidecar holds
// none, and goes once the sidecar holds one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kiv/transfer/transfer_sidecar.h"
#include "kiv/transfer/transfer_status.h"

namespace kiv {

// The suffix of the earlier note's file.
inline constexpr const char* kLegacyStatusNoteSuffix = ".progress";

// Notes the status in the sidecar of transferId in recordsFolder, with the time now, keeping the
// sidecar's options; a note that says the same already stays as it is, with its time. Removes the
// earlier note's file. Throws TransferSidecarException (a sidecar that cannot be read is left
// as it is).
void NoteTransferStatus(const std::filesystem::path& recordsFolder, const std::string& transferId,
                        const TransferStatus& status);

// The last note of transferId: the sidecar's, else the earlier note's file; nothing when neither
// holds one. A note without its time takes the time its file was last written. Throws
// TransferSidecarException naming the file when the sidecar or the earlier note cannot be read.
std::optional<TransferProgressNote> ReadTransferStatusNote(
    const std::filesystem::path& recordsFolder, const std::string& transferId);

// Removes "<transferId>.progress" from recordsFolder; true when none is left.
bool RemoveLegacyStatusNote(const std::filesystem::path& recordsFolder,
                            const std::string& transferId);

}  // namespace kiv
