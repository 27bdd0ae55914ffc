// Where a transfer stands in its life; stored in one byte of the status record.
#pragma once

#include <cstdint>

namespace kiv {

enum class TransferState : uint8_t {
  // Only in the fixed snapshots for unknown or failed transfers.
  Unknown = 0,
  Initializing = 1,
  InitializingPaused = 2,
  // Manifests present; the workflow is paused and waits for Start.
  Initialized = 3,
  Transferring = 4,
  Paused = 5,
  // The run was stopped and its data discarded; Restore starts a new run.
  Suspended = 6,
  Completed = 7,
  Canceled = 8,
};

}  // namespace kiv
