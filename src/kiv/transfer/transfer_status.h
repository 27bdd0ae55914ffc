// The snapshot of a transfer's status that every transfer and service operation returns.
#pragma once

#include <cstdint>
#include <string>

#include "kiv/transfer/transfer_error.h"
#include "kiv/transfer/transfer_state.h"

namespace kiv {

struct TransferStatus {
  std::string transferId;
  std::string partnerId = "?";
  std::string packageId = "?";
  std::string versionId = "?";
  std::string destPath;
  TransferState state = TransferState::Initializing;
  TransferError error = TransferError::None;
  // The error waits for Retry (with error None it means nothing).
  bool retryable = false;
  // What failed, for the person at the client: the reason the failing work gave with its error
  // (a file and chunk, a package the manifest host does not know); empty without one.
  std::string errorReason;
  // The package's run path; filled only in the Completed state.
  std::string runPath;
  // Every body byte received, including bytes of attempts that were later discarded.
  uint64_t downloadedBytes = 0;
  // Bytes counted towards completion.
  uint64_t progressBytes = 0;
  // Bytes of chunks that passed their checksum.
  uint64_t verifiedBytes = 0;
  // The package's total size; 0 until initialization completes.
  uint64_t totalBytes = 0;
  uint64_t bytesPerSecond = 0;
  // -1 when unknown.
  int32_t secondsRemaining = -1;
};

// A transfer has ended when it is Unknown, Suspended, Completed or Canceled, or when it carries an
// error that does not wait for Retry.
inline bool IsEnded(const TransferStatus& status) {
  switch (status.state) {
    case TransferState::Unknown:
    case TransferState::Suspended:
    case TransferState::Completed:
    case TransferState::Canceled:
      return true;
    default:
      return status.error != TransferError::None && !status.retryable;
  }
}

}  // namespace kiv
