// Records that cannot be used: listing them with the reason beside the readable ones, removing
// one with its journal and sidecar, and the sweep of journals and sidecars left without a record.
#include "kiv/transfer/stored_record_cleanup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/transfer_manifest.h"
#include "transfer_test_support.h"

namespace kiv::test {
namespace {

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class StoredRecordCleanupTest : public ::testing::Test {
 protected:
  StoredRecordCleanupTest() : filesystem_(scratch_.Path()), store_("records", &filesystem_) {}

  fs::path Folder() const { return scratch_.Path() / "records"; }

  void WriteRecord(const std::string& key, const std::string& transferId) {
    TransferManifest record;
    record.params.transferId = transferId;
    record.params.partnerId = "partner";
    record.params.packageId = "pkg";
    record.params.versionId = "1.0";
    record.params.destPath = "/dest/" + key;
    ASSERT_TRUE(store_.Write(key, record));
  }

  // A journal or sidecar of the folder, last written hoursAgo.
  fs::path WriteAged(const std::string& name, int hoursAgo) {
    const fs::path path = Folder() / name;
    WriteFile(path, "x");
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
    return path;
  }

  ScratchFolder scratch_;
  TestFilesystem filesystem_;
  JsonTempFileManifestStore<TransferManifest> store_;
};

// Every record is listed, in key order, readable or not; what merely sits beside the records
// (journals, sidecars, temporary files, folders, other files) is not a record.
TEST_F(StoredRecordCleanupTest, ListsUnreadableRecordsWithTheirReason) {
  WriteRecord("b-good", "b-good");
  WriteFile(Folder() / "a-garbage.json", "\x01\x02 not json");
  WriteFile(Folder() / "c-array.json", "[1, 2]\n");
  WriteFile(Folder() / "d-huge.json",
            std::string(TempFileManifestStoreImpl::kMaxRecordBytes + 1, ' '));
  WriteFile(Folder() / "b-good.files", "1 2 a.bin\n");
  WriteFile(Folder() / "b-good.sidecar", "{}");
  WriteFile(Folder() / ".b-good.json.12-3.tmp", "{}");
  WriteFile(Folder() / "notes.txt", "mine");
  fs::create_directories(Folder() / "e-folder.json");

  std::vector<ManifestStore<TransferManifest>::Listed> records;
  std::string failure;
  ASSERT_TRUE(store_.List(records, failure)) << failure;
  std::vector<std::string> keys;
  for (const auto& listed : records) keys.push_back(listed.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a-garbage", "b-good", "c-array", "d-huge"}));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_NE(records[0].failure, "");
  EXPECT_EQ(records[1].failure, "");
  EXPECT_EQ(records[1].manifest.params.destPath, "/dest/b-good");
  EXPECT_NE(records[2].failure.find("not a JSON object"), std::string::npos) << records[2].failure;
  EXPECT_NE(records[3].failure.find("too large"), std::string::npos) << records[3].failure;
}

TEST_F(StoredRecordCleanupTest, ListingAMissingFolderFindsNothingAndAnUnlistableOneFails) {
  std::vector<ManifestStore<TransferManifest>::Listed> records;
  std::string failure;
  EXPECT_TRUE(store_.List(records, failure));
  EXPECT_TRUE(records.empty());
  // The records folder is a file: the store cannot list it, and says so instead of finding none.
  WriteFile(Folder(), "not a folder");
  EXPECT_FALSE(store_.List(records, failure));
  EXPECT_NE(failure.find(Folder().string()), std::string::npos) << failure;
}

// A broken record goes with its journal and sidecar; the records of other transfers and what
// they have beside them stay. With deleteFiles the note says that the files could not be found.
TEST_F(StoredRecordCleanupTest, RemovesABrokenRecordWithItsJournalAndSidecar) {
  for (const bool deleteFiles : {false, true}) {
    SCOPED_TRACE(deleteFiles);
    WriteFile(Folder() / "broken.json", "{\"transferId\":");
    WriteFile(Folder() / "broken.files", "1 2 a.bin\n");
    WriteFile(Folder() / "broken.sidecar", "{}");
    WriteRecord("other", "other");
    WriteFile(Folder() / "other.files", "1 2 a.bin\n");
    std::string message;
    EXPECT_TRUE(RemoveBrokenRecord(store_, Folder(), "broken", "bad JSON", deleteFiles, message));
    EXPECT_EQ(Names(Folder()), (std::set<std::string>{"other.json", "other.files"}));
    EXPECT_NE(message.find("bad JSON"), std::string::npos) << message;
    EXPECT_EQ(message.find("cannot be located") != std::string::npos, deleteFiles) << message;
    fs::remove_all(Folder());
  }
}

// While the sidecar or the journal cannot go, the record stays, so that the removal can be tried
// again; the message names what is in the way.
TEST_F(StoredRecordCleanupTest, KeepsTheBrokenRecordWhileItsCompanionsCannotGo) {
  for (const char* blocked : {"broken.sidecar", "broken.files"}) {
    SCOPED_TRACE(blocked);
    WriteFile(Folder() / "broken.json", "garbage");
    fs::create_directories(Folder() / blocked / "in the way");
    std::string message;
    EXPECT_FALSE(RemoveBrokenRecord(store_, Folder(), "broken", "bad JSON", false, message));
    EXPECT_TRUE(fs::exists(Folder() / "broken.json"));
    EXPECT_NE(message.find((Folder() / blocked).string()), std::string::npos) << message;
    fs::remove_all(Folder());
  }
}

// Only a journal or sidecar without a record, written longer ago than the minimum age, goes. A
// record that cannot be read still counts as the record: its companions stay until it is
// cancelled.
TEST_F(StoredRecordCleanupTest, SweepRemovesOnlyOldCompanionsWithoutARecord) {
  struct Case {
    const char* name;
    int hoursAgo;
    bool removed;
  };
  WriteRecord("kept", "kept");
  WriteFile(Folder() / "broken.json", "garbage");
  const std::vector<Case> cases = {
      {"gone.files", 2, true},      {"gone.sidecar", 2, true},     {"starting.sidecar", 0, false},
      {"starting.files", 0, false}, {"kept.files", 30, false},     {"kept.sidecar", 30, false},
      {"broken.files", 30, false},  {"broken.sidecar", 30, false}, {"notes.txt", 30, false},
      {"gone.progress", 30, false}, {".gone.sidecar", 30, false},
  };
  for (const Case& c : cases) WriteAged(c.name, c.hoursAgo);
  fs::create_directories(Folder() / "folder.files");
  fs::last_write_time(Folder() / "folder.files",
                      fs::file_time_type::clock::now() - std::chrono::hours(30));

  const OrphanSweep sweep = RemoveOrphanedCompanions(Folder(), std::chrono::hours(1));
  EXPECT_TRUE(sweep.failures.empty());
  std::set<fs::path> removed(sweep.removed.begin(), sweep.removed.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(Folder() / c.name), !c.removed);
    EXPECT_EQ(removed.count(Folder() / c.name), c.removed ? 1u : 0u);
  }
  EXPECT_TRUE(fs::is_directory(Folder() / "folder.files"));
  EXPECT_TRUE(fs::exists(Folder() / "kept.json"));
  EXPECT_TRUE(fs::exists(Folder() / "broken.json"));
}

}  // namespace
}  // namespace kiv::test
