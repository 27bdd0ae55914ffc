// The names of the transfer states and errors, and their plain words.
#include "kiv/transfer/transfer_names.h"

namespace kiv {

namespace {

// Every TransferState enumerator, in declaration order. StateFromName scans this list, so a state
// missing here can be named by StateName but never parsed back.
constexpr TransferState kStates[] = {
    TransferState::Unknown,     TransferState::Initializing, TransferState::InitializingPaused,
    TransferState::Initialized, TransferState::Transferring, TransferState::Paused,
    TransferState::Suspended,   TransferState::Completed,    TransferState::Canceled,
};

// The errors ErrorFromName tries, in this order. An error left out of this list is never parsed
// back from its name.
constexpr TransferError kErrors[] = {
    TransferError::None,
    TransferError::ContentError,
    TransferError::NetworkError,
    TransferError::OutOfMemory,
    TransferError::InsufficientSpace,
    TransferError::FileAccessError,
    TransferError::ChecksumMismatch,
    TransferError::WriteError,
    TransferError::RequestError,
    TransferError::InternalError,
    TransferError::Geofenced,
};

}  // namespace

// There is no default case, so a value that no case names, such as one cast from a stored byte,
// falls through to the return after the switch.
const char* StateName(TransferState state) {
  switch (state) {
    case TransferState::Unknown:
      return "Unknown";
    case TransferState::Initializing:
      return "Initializing";
    case TransferState::InitializingPaused:
      return "InitializingPaused";
    case TransferState::Initialized:
      return "Initialized";
    case TransferState::Transferring:
      return "Transferring";
    case TransferState::Paused:
      return "Paused";
    case TransferState::Suspended:
      return "Suspended";
    case TransferState::Completed:
      return "Completed";
    case TransferState::Canceled:
      return "Canceled";
  }
  // Reached only for a value that no case names. For example, static_cast<TransferState>(9) gives
  // "?".
  return "?";
}

const char* ErrorName(TransferError error) {
  switch (error) {
    case TransferError::None:
      return "None";
    case TransferError::ContentError:
      return "ContentError";
    case TransferError::NetworkError:
      return "NetworkError";
    case TransferError::OutOfMemory:
      return "OutOfMemory";
    case TransferError::InsufficientSpace:
      return "InsufficientSpace";
    case TransferError::FileAccessError:
      return "FileAccessError";
    case TransferError::ChecksumMismatch:
      return "ChecksumMismatch";
    case TransferError::WriteError:
      return "WriteError";
    case TransferError::RequestError:
      return "RequestError";
    case TransferError::InternalError:
      return "InternalError";
    case TransferError::Geofenced:
      return "Geofenced";
  }
  return "?";
}

// Compares exactly and case-sensitively against StateName's text for each listed state. "Paused"
// gives Paused, but "paused" or " Paused" give nothing. No listed state is named "?", so "?" also
// gives nothing.
std::optional<TransferState> StateFromName(std::string_view name) {
  for (const TransferState state : kStates) {
    if (name == StateName(state)) return state;
  }
  return std::nullopt;
}

// Works the same way for errors. "NetworkError" gives NetworkError, while the description "the
// network failed" gives nothing.
std::optional<TransferError> ErrorFromName(std::string_view name) {
  for (const TransferError error : kErrors) {
    if (name == ErrorName(error)) return error;
  }
  return std::nullopt;
}

// These are lowercase phrases, which DescribeStanding returns unchanged when there is no error.
const char* DescribeState(TransferState state) {
  switch (state) {
    case TransferState::Unknown:
      return "unknown";
    case TransferState::Initializing:
      return "getting ready";
    case TransferState::InitializingPaused:
      return "paused while getting ready";
    case TransferState::Initialized:
      return "ready to download";
    case TransferState::Transferring:
      return "downloading";
    case TransferState::Paused:
      return "paused";
    case TransferState::Suspended:
      return "suspended";
    case TransferState::Completed:
      return "completed";
    case TransferState::Canceled:
      return "canceled";
  }
  // Reached only for a value that no case names.
  return "in an unknown state";
}

const char* DescribeError(TransferError error) {
  switch (error) {
    case TransferError::None:
      return "no error";
    // A server's 4xx answer, a manifest that is refused or does not fit, data that is not what was
    // asked for.
    case TransferError::ContentError:
      return "a server answered with an error or unusable data";
    // Name resolution, connection, reset, time-out and a server's 5xx answer.
    case TransferError::NetworkError:
      return "the network failed";
    case TransferError::OutOfMemory:
      return "out of memory";
    case TransferError::InsufficientSpace:
      return "not enough free space";
    case TransferError::FileAccessError:
      return "a file could not be opened or read";
    case TransferError::ChecksumMismatch:
      return "downloaded data did not match its checksum";
    case TransferError::WriteError:
      return "a file could not be written";
    case TransferError::RequestError:
      return "a request could not be made";
    case TransferError::InternalError:
      return "an internal error";
    case TransferError::Geofenced:
      return "not available in this location";
  }
  return "an unknown error";
}

// The state is ignored whenever there is an error, and retryable is ignored without one. For
// example, (Transferring, NetworkError, true) gives "waiting to retry: the network failed", and
// (Paused, None, true) gives "paused".
std::string DescribeStanding(TransferState state, TransferError error, bool retryable) {
  if (error == TransferError::None) return DescribeState(state);
  return std::string(retryable ? "waiting to retry: " : "failed: ") + DescribeError(error);
}

}  // namespace kiv
