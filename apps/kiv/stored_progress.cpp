// kiv's note of a kept transfer's state and progress, in the transfer's sidecar.
#include "stored_progress.h"

#include <cctype>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include "kiv/transfer/transfer_sidecar.h"
#include "progress_line.h"

namespace kiv::cli {


namespace fs = std::filesystem;

namespace {

// Where kiv kept the note before the sidecar held it.
fs::path LegacyNotePath(const fs::path& folder, const std::string& id) {
  // For example, id "abc" gives <folder>/abc.progress.
  return folder / (id + ".progress");
}

}  // namespace


// Copies five of the status fields into the note, leaving progressBytes out. A sidecar failure
// comes back as text and an empty string means success.
std::string NoteStoredProgress(const fs::path& folder, const std::string& id,
                               const TransferStatus& status) {
  TransferProgressNote note;
  note.state = status.state;
  note.error = status.error;
  note.retryable = status.retryable;
  note.verifiedBytes = status.verifiedBytes;
  note.totalBytes = status.totalBytes;
  try {
    TransferSidecar::NoteProgress(TransferSidecar::PathOf(folder, id), id, note);
  } catch (const TransferSidecarException& e) {
    return e.what();
  }
  return std::string();
}

// The error_code overload does not throw, so a file that is absent or cannot be removed is passed
// over silently.
void RemoveLegacyProgress(const fs::path& folder, const std::string& id) {
  std::error_code ec;
  fs::remove(LegacyNotePath(folder, id), ec);
}

std::string DescribeStoredProgress(const fs::path& folder, const std::string& id) {
  std::optional<TransferProgressNote> note;
  try {
    if (auto sidecar = TransferSidecar::Read(TransferSidecar::PathOf(folder, id), id)) {
      note = sidecar->progress;
    }
  } catch (const TransferSidecarException& e) {
    return std::string("progress unknown: ") + e.what();
  }
  // Reached when Read finds no sidecar or the sidecar holds no note.
  if (!note) return "Suspended  progress unknown";
  std::string state;
  // An error outranks the state: a retryable one reads as waiting, any other as failed.
  if (note->error == TransferError::None) {
    state = StateName(note->state);
  } else if (note->retryable) {
    state = std::string("waiting to retry after ") + ErrorName(note->error);
  } else {
    state = std::string("failed with ") + ErrorName(note->error);
  }
  const uint64_t done = note->verifiedBytes;
  const uint64_t total = note->totalBytes;
  // A total of zero would divide by zero below.
  if (total == 0) return state + "  progress unknown";
  char percent[16];
  // Capping done at total keeps the figure at most 100.0%; for example, 32 MiB of 64 MiB gives
  // 50.0%.
  std::snprintf(percent, sizeof percent, "%.1f%%",
                100.0 * static_cast<double>(std::min(done, total)) / static_cast<double>(total));
  return state + "  " + percent + " (" + FormatBinarySize(done) + " of " + FormatBinarySize(total) +
         ")";
}

}  // namespace kiv::cli
