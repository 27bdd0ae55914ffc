// kiv's note in a kept record's sidecar: what "kiv transfers" says of each state it can be left
// in, and of a sidecar it cannot read.
#include "stored_progress.h"

#include <gtest/gtest.h>

#include "file/scratch_folder.h"
#include "kiv/transfer/transfer_sidecar.h"

namespace kiv::cli {
namespace {

TEST(StoredProgressTest, TransfersSaysWhereEachTransferStood) {
  file::testing::ScratchFolder scratch;
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    TransferState state;
    TransferError error;
    bool retryable;
    uint64_t verified;
    uint64_t total;
    const char* text;
  };
  const Case kCases[] = {
      {"interrupted", TransferState::Suspended, TransferError::None, false, 32 << 20, 64 << 20,
       "Suspended  50.0% (32.0 MiB of 64.0 MiB)"},
      {"retries used up", TransferState::Transferring, TransferError::NetworkError, true, 0,
       64 << 20, "waiting to retry after NetworkError  0.0% (0 B of 64.0 MiB)"},
      {"failed before the size was known", TransferState::Initializing, TransferError::ContentError,
       false, 0, 0, "failed with ContentError  progress unknown"},
      {"kept after completion", TransferState::Completed, TransferError::None, false, 1536, 1536,
       "Completed  100.0% (1.5 KiB of 1.5 KiB)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TransferStatus status;
    status.state = c.state;
    status.error = c.error;
    status.retryable = c.retryable;
    status.verifiedBytes = c.verified;
    status.progressBytes = c.total;  // not what the note counts: only verified chunks stay
    status.totalBytes = c.total;
    EXPECT_EQ(NoteStoredProgress(scratch.Path(), id, status), "");
    EXPECT_EQ(DescribeStoredProgress(scratch.Path(), id), c.text);
  }
  EXPECT_TRUE(TransferSidecar::Remove(TransferSidecar::PathOf(scratch.Path(), id)));
  EXPECT_EQ(DescribeStoredProgress(scratch.Path(), id), "Suspended  progress unknown");

  // A sidecar that cannot be read is named, and the note is not written over it.
  scratch.WriteFile(id + ".sidecar", "{garbage");
  const std::string described = DescribeStoredProgress(scratch.Path(), id);
  EXPECT_EQ(
      described.rfind("progress unknown: the sidecar " + (scratch / (id + ".sidecar")).string() +
                          " cannot be used: it is not JSON",
                      0),
      0u)
      << described;
  EXPECT_NE(NoteStoredProgress(scratch.Path(), id, TransferStatus()), "");
  EXPECT_EQ(file::testing::ScratchFolder::ReadFile(scratch / (id + ".sidecar")), "{garbage");
}

}  // namespace
}  // namespace kiv::cli
