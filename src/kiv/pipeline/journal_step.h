// A step in the destination is noted in the transfer's journal before it happens; one that
// cannot be noted must not happen.
#pragma once

#include <stdexcept>
#include <string>

#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// The journal could not take a step's line; the work fails with the write error.
class JournalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Notes entry; throws JournalFailure with the reason when it could not be kept.
inline void RecordJournalStep(TransferWorkInterface& transfer, const JournalEntry& entry) {
  const std::string failure = transfer.RecordJournal(entry);
  if (!failure.empty()) throw JournalFailure(failure);
}

}  // namespace kiv
