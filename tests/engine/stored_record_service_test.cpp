// Stored records the engine cannot use, through a real engine container: cancelling one removes
// it with its journal and sidecar but never the files, which only a usable record locates; and
// journals and sidecars left without a record long ago go when an engine starts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "kiv/engine/engine_container.h"
#include "kiv/engine/transfer_service.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "support/test_files.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using kiv::test::ReadFile;
using kiv::test::WriteFile;

const char kId[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

class StoredRecordServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-records-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = pattern;
    fs::create_directories(scratch_ / "tmp");
    oldTmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
  }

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
    settings.transfersFolder = "engine/transfers";
    settings.logsFolder = "engine/logs";
    return std::make_unique<TransferService>(std::make_unique<EngineContainer>(settings));
  }

  fs::path Records() const { return scratch_ / "tmp" / "engine" / "transfers"; }

  // A file of the destination, and the journal line that names it as the transfer's own.
  void JournalFile(const fs::path& dest, const std::string& name) {
    WriteFile(dest / name, "the transfer's");
    struct stat st {};
    ASSERT_EQ(::stat((dest / name).c_str(), &st), 0);
    JournalEntry entry;
    entry.path = name;
    entry.identity.device = st.st_dev;
    entry.identity.inode = st.st_ino;
    TransferFileJournal::Append(TransferFileJournal::PathOf(Records(), kId), entry);
  }

  fs::path scratch_;
  std::string oldTmp_;
};

// An unreadable record and one that names another transfer are both unusable: cancel removes
// record, journal and sidecar and answers true with a note; the file the journal names stays even
// with deleteFiles, as the destination it is relative to comes from the record.
TEST_F(StoredRecordServiceTest, CancellingAnUnusableRecordRemovesItButNoFiles) {
  struct Case {
    const char* label;
    std::string record;
    std::string reason;
  };
  const fs::path dest = scratch_ / "dest";
  const std::string named = R"({"transferId":"another","partnerId":"p","packageId":"k",)"
                            R"("versionId":"1","destPath":")" +
                            dest.string() + "\"}\n";
  const Case cases[] = {
      {"garbage", "{\"transferId\": oops", "not valid JSON (line 1: expected value)"},
      {"another transfer's", named, "names transfer another"},
  };
  for (const Case& c : cases) {
    for (const bool deleteFiles : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (deleteFiles ? ", deleting files" : ""));
      WriteFile(Records() / (std::string(kId) + ".json"), c.record);
      WriteFile(Records() / (std::string(kId) + ".sidecar"), "{}");
      JournalFile(dest, "a.bin");
      auto service = MakeService();
      std::string note;
      EXPECT_TRUE(service->RemoveStoredTransfer(kId, deleteFiles, &note)) << note;
      EXPECT_NE(note.find(c.reason), std::string::npos) << note;
      EXPECT_EQ(note.find("cannot be located") != std::string::npos, deleteFiles) << note;
      EXPECT_FALSE(fs::exists(Records() / (std::string(kId) + ".json")));
      EXPECT_FALSE(fs::exists(Records() / (std::string(kId) + ".sidecar")));
      EXPECT_FALSE(fs::exists(Records() / (std::string(kId) + ".files")));
      EXPECT_EQ(ReadFile(dest / "a.bin"), "the transfer's");
      // Gone now: a second cancel finds nothing.
      EXPECT_FALSE(service->RemoveStoredTransfer(kId, deleteFiles, &note));
      EXPECT_NE(note.find("no stored transfer"), std::string::npos) << note;
      fs::remove_all(dest);
    }
  }
}

// Starting an engine removes a journal and a sidecar that lost their record hours ago, and notes
// each in the work log; a sidecar just written (a run starting up) and the journal of a record
// that exists, even one that cannot be read, stay.
TEST_F(StoredRecordServiceTest, StartingTheEngineSweepsOldOrphans) {
  const auto aged = [this](const std::string& name, int hoursAgo) {
    WriteFile(Records() / name, "x");
    fs::last_write_time(Records() / name,
                        fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
  };
  aged("aaaa.files", 3);
  aged("aaaa.sidecar", 3);
  aged("bbbb.sidecar", 0);
  aged("cccc.json", 3);
  aged("cccc.files", 3);
  MakeService().reset();
  EXPECT_FALSE(fs::exists(Records() / "aaaa.files"));
  EXPECT_FALSE(fs::exists(Records() / "aaaa.sidecar"));
  EXPECT_TRUE(fs::exists(Records() / "bbbb.sidecar"));
  EXPECT_TRUE(fs::exists(Records() / "cccc.files"));
  std::string log;
  for (const auto& entry : fs::directory_iterator(scratch_ / "tmp" / "engine" / "logs")) {
    log += ReadFile(entry.path());
  }
  EXPECT_NE(log.find("aaaa.files"), std::string::npos) << log;
  EXPECT_NE(log.find("aaaa.sidecar"), std::string::npos) << log;
}

}  // namespace
}  // namespace kiv
