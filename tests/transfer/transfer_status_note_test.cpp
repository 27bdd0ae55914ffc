// The note of where a kept transfer stood: noted in its sidecar beside the options, with the time
// it was taken; read back from there or, without one, from the "<id>.progress" an earlier client
// kept; refused with the file's name when it cannot be read.
#include "kiv/transfer/transfer_status_note.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "file/scratch_folder.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using file::testing::ScratchFolder;

const std::string kId = "5d3a1f0eb6c24e8a9f1703c4d2e1a8b6";

// Sets the file's modification time to the given second.
void Touch(const fs::path& path, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TransferStatus Waiting() {
  TransferStatus status;
  status.state = TransferState::Transferring;
  status.error = TransferError::NetworkError;
  status.retryable = true;
  status.verifiedBytes = 36 << 20;
  status.progressBytes = 40 << 20;  // not what is noted: only verified chunks stay
  status.totalBytes = 80 << 20;
  return status;
}

// The note goes in beside the options the transfer was started with, takes the time, replaces
// the earlier client's file, and is kept as it is, time and all, by a note that says the same.
TEST(TransferStatusNoteTest, NotesBesideTheOptionsWithTheTime) {
  ScratchFolder scratch;
  const fs::path sidecarPath = TransferSidecar::PathOf(scratch.Path(), kId);
  TransferSidecar started;
  started.transferId = kId;
  started.options.emplace();
  started.options->trustedKeys = {"kiv-ed25519 key"};
  TransferSidecar::Write(sidecarPath, started);
  scratch.WriteFile(kId + ".progress", "state=Suspended\n");

  const int64_t before = std::time(nullptr);
  NoteTransferStatus(scratch.Path(), kId, Waiting());
  const int64_t after = std::time(nullptr);
  const std::optional<TransferSidecar> sidecar = TransferSidecar::Read(sidecarPath, kId);
  ASSERT_TRUE(sidecar && sidecar->progress);
  EXPECT_EQ(sidecar->options, started.options);
  const TransferProgressNote& note = *sidecar->progress;
  EXPECT_EQ(note.state, TransferState::Transferring);
  EXPECT_EQ(note.error, TransferError::NetworkError);
  EXPECT_TRUE(note.retryable);
  EXPECT_EQ(note.verifiedBytes, 36u << 20);
  EXPECT_EQ(note.totalBytes, 80u << 20);
  EXPECT_GE(note.notedAt, before);
  EXPECT_LE(note.notedAt, after);
  EXPECT_FALSE(fs::exists(scratch / (kId + ".progress")));
  EXPECT_EQ(ReadTransferStatusNote(scratch.Path(), kId), note);

  // The same once more: the note keeps the time it was first taken.
  TransferSidecar older = *sidecar;
  older.progress->notedAt = 5;
  TransferSidecar::Write(sidecarPath, older);
  NoteTransferStatus(scratch.Path(), kId, Waiting());
  EXPECT_EQ(ReadTransferStatusNote(scratch.Path(), kId)->notedAt, 5);
  // Something else: a new note, a new time.
  TransferStatus suspended = Waiting();
  suspended.state = TransferState::Suspended;
  suspended.error = TransferError::None;
  suspended.retryable = false;
  NoteTransferStatus(scratch.Path(), kId, suspended);
  const auto renewed = ReadTransferStatusNote(scratch.Path(), kId);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->state, TransferState::Suspended);
  EXPECT_GE(renewed->notedAt, before);
}

// Where the note is read from, and what it says in each place.
TEST(TransferStatusNoteTest, ReadsTheSidecarsNoteElseTheEarlierClients) {
  const int64_t kWritten = 1767225600;
  TransferProgressNote kept;
  kept.state = TransferState::Suspended;
  kept.verifiedBytes = 1;
  kept.totalBytes = 2;
  kept.notedAt = 1700000000;
  TransferProgressNote untimed = kept;
  untimed.notedAt = 0;
  TransferProgressNote untimedRead = kept;
  untimedRead.notedAt = kWritten;
  TransferProgressNote legacy;
  legacy.state = TransferState::Transferring;
  legacy.error = TransferError::InsufficientSpace;
  legacy.retryable = true;
  legacy.verifiedBytes = 1536;
  legacy.totalBytes = 4096;
  legacy.notedAt = kWritten;
  const std::string legacyText =
      "state=Transferring\nerror=InsufficientSpace\nretryable=1\nverifiedBytes=1536\n"
      "totalBytes=4096\n";
  struct Case {
    const char* name;
    std::optional<std::optional<TransferProgressNote>> sidecar;  // none: no sidecar file
    const char* legacy;                                          // none: no .progress file
    std::optional<TransferProgressNote> read;
  };
  const Case kCases[] = {
      {"nothing noted", std::nullopt, nullptr, std::nullopt},
      {"the sidecar's note", kept, nullptr, kept},
      {"the sidecar's note before the earlier one", kept, legacyText.c_str(), kept},
      {"a note from before its time was kept", untimed, nullptr, untimedRead},
      {"the earlier note, no sidecar", std::nullopt, legacyText.c_str(), legacy},
      {"the earlier note, a sidecar without a note", std::optional<TransferProgressNote>(),
       legacyText.c_str(), legacy},
      {"an earlier note without a state is none", std::nullopt, "error=None\n", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const fs::path sidecarPath = TransferSidecar::PathOf(scratch.Path(), kId);
    if (c.sidecar) {
      TransferSidecar sidecar;
      sidecar.transferId = kId;
      sidecar.progress = *c.sidecar;
      TransferSidecar::Write(sidecarPath, sidecar);
      Touch(sidecarPath, kWritten);
    }
    if (c.legacy) Touch(scratch.WriteFile(kId + ".progress", c.legacy), kWritten);
    EXPECT_EQ(ReadTransferStatusNote(scratch.Path(), kId), c.read);
  }
}

// A note that cannot be read is refused with its file's name and the reason, never taken for none:
// a damaged sidecar is not passed over for the earlier note.
TEST(TransferStatusNoteTest, AnUnreadableNoteIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    const char* sidecar;  // the sidecar's text, or none
    const char* legacy;   // the earlier note's text, or none
    const char* file;
    const char* reason;
  };
  const Case kCases[] = {
      {"a damaged sidecar", "{garbage", "state=Suspended\n", ".sidecar", "it is not JSON"},
      {"a state the earlier note cannot have", nullptr, "state=Sleeping\n", ".progress",
       "\"Sleeping\" is no state"},
      {"an error the earlier note cannot have", nullptr, "state=Transferring\nerror=Oops\n",
       ".progress", "\"Oops\" is no error"},
      {"bytes that are no number", nullptr, "state=Suspended\nverifiedBytes=many\n", ".progress",
       "verifiedBytes is not a number"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    if (c.sidecar) scratch.WriteFile(kId + ".sidecar", c.sidecar);
    if (c.legacy) scratch.WriteFile(kId + ".progress", c.legacy);
    try {
      ReadTransferStatusNote(scratch.Path(), kId);
      ADD_FAILURE() << "read";
    } catch (const TransferSidecarException& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find((scratch / (kId + c.file)).string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace kiv
