// The records folder as the engine reads it without starting: each record with what it names or
// why it cannot be used, and where its transfer stood when last noted; a stored transfer's
// destination; the note a client keeps of a transfer it leaves, and its removal with the record.
#include "kiv/engine/stored_transfers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "kiv/engine/engine_container.h"
#include "kiv/engine/transfer_service.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/transfer/transfer_sidecar.h"
#include "support/test_files.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using kiv::test::WriteFile;

// A relative folder: the engine and the listing functions resolve it below the temporary
// directory, which SetUp points at scratch_/tmp.
constexpr const char* kFolder = "engine/transfers";

// Builds the JSON line a record holds. The id written into transferId can differ from the file's
// key, which is how a record that names another transfer is produced.
std::string Record(const std::string& id, const std::string& dest) {
  return R"({"transferId":")" + id + R"(","partnerId":"partner","packageId":"pkg",)" +
         R"("versionId":"1.0","destPath":")" + dest + "\"}\n";
}

class StoredTransfersTest : public ::testing::Test {
 protected:
  // mkdtemp gives each test its own scratch folder. Redirecting TMPDIR there places the engine's
  // records and logs under it, where Records() looks.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-stored-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = pattern;
    fs::create_directories(scratch_ / "tmp");
    oldTmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
  }

  // An empty saved value means TMPDIR is unset rather than set to the empty string, so an empty
  // previous value and an absent one are restored the same way.
  void TearDown() override {
    if (oldTmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
    fs::remove_all(scratch_);
  }

  std::unique_ptr<TransferService> MakeService() const {
    EngineSettings settings(2);
    // Nothing here uses the network.
    settings.manifestHost = "127.0.0.1:9";
    settings.transfersFolder = kFolder;
    settings.logsFolder = "engine/logs";
    return std::make_unique<TransferService>(std::make_unique<EngineContainer>(settings));
  }

  // Mirrors where the engine puts kFolder: under TMPDIR, as set up above.
  fs::path Records() const { return scratch_ / "tmp" / kFolder; }

  // Writes a sidecar at the path the engine uses for this id, holding only the id and the given
  // progress note.
  void Note(const std::string& id, const TransferProgressNote& note) {
    TransferSidecar sidecar;
    sidecar.transferId = id;
    sidecar.progress = note;
    TransferSidecar::Write(TransferSidecar::PathOf(Records(), id), sidecar);
  }

  fs::path scratch_;
  std::string oldTmp_;
  file::posix::FilesystemImpl filesystem_;
};

// Every kind of record the folder can hold, in key order, with what the listing says of each.
TEST_F(StoredTransfersTest, ListsEveryRecordWithItsLastStatus) {
  TransferProgressNote suspended;
  suspended.state = TransferState::Suspended;
  suspended.verifiedBytes = 36;
  suspended.totalBytes = 80;
  // Any fixed value works here; the note must come back equal, as checked at the end.
  suspended.notedAt = 1767225600;
  WriteFile(Records() / "a-noted.json", Record("a-noted", "/dest/a"));
  Note("a-noted", suspended);
  WriteFile(Records() / "b-earlier.json", Record("b-earlier", "/dest/b"));
  // The older key=value progress file; the listing takes its fields as the last status when no
  // sidecar exists.
  WriteFile(Records() / "b-earlier.progress",
            "state=Transferring\nerror=NetworkError\nretryable=1\nverifiedBytes=5\n"
            "totalBytes=9\n");
  WriteFile(Records() / "c-none.json", Record("c-none", "/dest/c"));
  WriteFile(Records() / "d-damaged.json", Record("d-damaged", "/dest/d"));
  // A readable record beside a sidecar that is not JSON: the record stays usable, but its status
  // is reported as unknown, with a reason.
  WriteFile(Records() / "d-damaged.sidecar", "{garbage");
  WriteFile(Records() / "e-garbage.json", "{\"transferId\": oops");
  // The file key is f-other but the record names another transfer, which makes the record
  // unusable.
  WriteFile(Records() / "f-other.json", Record("another", "/dest/f"));
  // What else the folder holds is no record.
  WriteFile(Records() / "g.files", "");

  std::vector<StoredTransferEntry> entries;
  std::string failure;
  ASSERT_TRUE(ListStoredTransfers(filesystem_, kFolder, entries, failure)) << failure;
  // Six entries: g.files is skipped, and the order follows the keys a to f.
  ASSERT_EQ(entries.size(), 6u);
  struct Expected {
    const char* key;
    const char* unreadable;  // part of the reason; empty for a readable record
    const char* destPath;
    std::optional<TransferState> state;
    uint64_t verified;
    const char* statusUnknown;  // part of the reason; empty when the note could be read
  };
  const Expected kExpected[] = {
      {"a-noted", "", "/dest/a", TransferState::Suspended, 36, ""},
      {"b-earlier", "", "/dest/b", TransferState::Transferring, 5, ""},
      {"c-none", "", "/dest/c", std::nullopt, 0, ""},
      {"d-damaged", "", "/dest/d", std::nullopt, 0, "it is not JSON"},
      {"e-garbage", "not valid JSON", "", std::nullopt, 0, ""},
      {"f-other", "it names transfer another", "", std::nullopt, 0, ""},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const StoredTransferEntry& entry = entries[i];
    const Expected& e = kExpected[i];
    SCOPED_TRACE(e.key);
    EXPECT_EQ(entry.key, e.key);
    EXPECT_EQ(entry.Readable(), *e.unreadable == '\0') << entry.unreadable;
    // For readable records the expected text is empty, and find("") returns 0, not npos, so this
    // check only bites when a reason is expected.
    EXPECT_NE(entry.unreadable.find(e.unreadable), std::string::npos) << entry.unreadable;
    EXPECT_EQ(entry.destPath, e.destPath);
    EXPECT_EQ(entry.lastStatus.has_value(), e.state.has_value());
    if (entry.lastStatus && e.state) {
      EXPECT_EQ(entry.lastStatus->state, *e.state);
      EXPECT_EQ(entry.lastStatus->verifiedBytes, e.verified);
    }
    EXPECT_EQ(entry.lastStatusUnknown.empty(), *e.statusUnknown == '\0');
    EXPECT_NE(entry.lastStatusUnknown.find(e.statusUnknown), std::string::npos)
        << entry.lastStatusUnknown;
  }
  EXPECT_EQ(entries[0].lastStatus, suspended);
  EXPECT_EQ(entries[0].partnerId, "partner");
  EXPECT_EQ(entries[0].packageId, "pkg");
  EXPECT_EQ(entries[0].versionId, "1.0");
  // These fields come from the b-earlier.progress lines.
  EXPECT_EQ(entries[1].lastStatus->error, TransferError::NetworkError);
  EXPECT_TRUE(entries[1].lastStatus->retryable);
  EXPECT_EQ(entries[1].lastStatus->totalBytes, 9u);

  // The service lists the same from its own store.
  std::vector<StoredTransferEntry> serviceEntries;
  // The service's own listing must agree on keys and statuses, in the same order.
  ASSERT_TRUE(MakeService()->ListStoredTransfers(serviceEntries, failure)) << failure;
  ASSERT_EQ(serviceEntries.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(serviceEntries[i].key, entries[i].key);
    EXPECT_EQ(serviceEntries[i].lastStatus, entries[i].lastStatus);
  }
}

TEST_F(StoredTransfersTest, NoRecordsFolderIsAnEmptyList) {
  // Pre-filled with one entry so the test shows the output is cleared, not appended to.
  std::vector<StoredTransferEntry> entries(1);
  std::string failure;
  EXPECT_TRUE(ListStoredTransfers(filesystem_, kFolder, entries, failure)) << failure;
  EXPECT_TRUE(entries.empty());
}

// Only a usable record names a destination.
TEST_F(StoredTransfersTest, TheDestinationOfAUsableRecord) {
  WriteFile(Records() / "good.json", Record("good", "/dest/good"));
  WriteFile(Records() / "garbage.json", "{\"transferId\": oops");
  WriteFile(Records() / "other.json", Record("another", "/dest/other"));
  const auto service = MakeService();
  const struct {
    const char* id;
    const char* destination;
  } kCases[] = {{"good", "/dest/good"}, {"garbage", ""}, {"other", ""}, {"missing", ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    // The free function and the service must agree. An empty string stands for an unusable record
    // as well as a missing one.
    EXPECT_EQ(StoredDestination(filesystem_, kFolder, c.id), c.destination);
    EXPECT_EQ(service->StoredDestination(c.id), c.destination);
  }
}

// A client notes where a transfer it leaves stands: only beside a usable record, and the note
// goes with the record, the earlier client's file with it.
TEST_F(StoredTransfersTest, NotesTheStatusOfAStoredTransferOnly) {
  WriteFile(Records() / "good.json", Record("good", "/dest/good"));
  WriteFile(Records() / "good.progress", "state=Suspended\n");
  WriteFile(Records() / "other.json", Record("another", "/dest/other"));
  auto service = MakeService();
  TransferStatus waiting;
  waiting.state = TransferState::Transferring;
  waiting.error = TransferError::NetworkError;
  waiting.retryable = true;
  waiting.verifiedBytes = 7;
  waiting.totalBytes = 9;

  // Seeded so the test can see that a missing record clears failure to "": false, but not a
  // failure.
  std::string failure = "stale";
  EXPECT_FALSE(service->NoteStoredStatus("missing", waiting, &failure));
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(fs::exists(TransferSidecar::PathOf(Records(), "missing")));
  EXPECT_FALSE(service->NoteStoredStatus("other", waiting, &failure));
  EXPECT_NE(failure.find("names transfer another"), std::string::npos) << failure;

  const int64_t before = std::time(nullptr);
  EXPECT_TRUE(service->NoteStoredStatus("good", waiting, &failure)) << failure;
  // Writing the new note removes the older progress file, so only the sidecar holds the status.
  EXPECT_FALSE(fs::exists(Records() / "good.progress"));
  std::vector<StoredTransferEntry> entries;
  ASSERT_TRUE(service->ListStoredTransfers(entries, failure)) << failure;
  ASSERT_EQ(entries.front().key, "good");
  ASSERT_TRUE(entries.front().lastStatus);
  EXPECT_EQ(entries.front().lastStatus->error, TransferError::NetworkError);
  EXPECT_TRUE(entries.front().lastStatus->retryable);
  EXPECT_EQ(entries.front().lastStatus->verifiedBytes, 7u);
  // notedAt is stamped with the current time, no earlier than before.
  EXPECT_GE(entries.front().lastStatus->notedAt, before);

  WriteFile(Records() / "good.progress", "state=Suspended\n");
  // Removing the record also takes its sidecar and any older progress file, which was written
  // again just above.
  EXPECT_TRUE(service->RemoveStoredTransfer("good", false, &failure)) << failure;
  EXPECT_FALSE(fs::exists(Records() / "good.json"));
  EXPECT_FALSE(fs::exists(TransferSidecar::PathOf(Records(), "good")));
  EXPECT_FALSE(fs::exists(Records() / "good.progress"));
}

}  // namespace
}  // namespace kiv
