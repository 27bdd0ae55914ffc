// Names and plain words for a transfer's state and error. The names are the enumerators as
// written here, for logs and machine-readable listings; the descriptions are short English for a
// person reading a retry line or a list of stored transfers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kiv/transfer/transfer_error.h"
#include "kiv/transfer/transfer_state.h"

namespace kiv {

// "Suspended", "NetworkError"; "?" for a value no enumerator has.
const char* StateName(TransferState state);
const char* ErrorName(TransferError error);
// The enumerator a name stands for; nothing for a text that is no name.
std::optional<TransferState> StateFromName(std::string_view name);
std::optional<TransferError> ErrorFromName(std::string_view name);

// "suspended", "downloading"; "the network failed", "not enough free space".
const char* DescribeState(TransferState state);
const char* DescribeError(TransferError error);
// Where a transfer stands in words: the state's words without an error, "waiting to retry: "
// and the error's words when the error waits for a retry, "failed: " and them otherwise.
std::string DescribeStanding(TransferState state, TransferError error, bool retryable);

}  // namespace kiv
