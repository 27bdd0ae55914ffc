// Stored transfer records: the exact file text, reading back, never replacing, whole-or-nothing
// writes, removal with the emptied folders, abandoned temporary files, and records that cannot
// be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "file/private_tmpfs.h"
#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/record_json.h"
#include "kiv/transfer/transfer_manifest.h"
#include "transfer_test_support.h"

namespace kiv::test {
namespace {

// Records live as the key plus ".json" in the store's folder, which is how the tests below find
// the file on disk.
const char* const kId = "5d3a1f0eb6c24e8a9f1703c4d2e1a8b6";

// Reads the whole file as raw bytes, so newlines and UTF-8 bytes are compared unchanged; a file
// that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, so a test can plant files in the store's folder before the
// store has made it.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class RecordStoreTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order (scratch_, temp_, filesystem_, store_), so temp_ can
  // use scratch_ and the store receives a filesystem that is already built. The store's path is
  // relative to that filesystem's temporary folder.
  RecordStoreTest()
      : temp_(scratch_.Path() / "tmp"),
        filesystem_(temp_),
        store_("Kemba/Corvan Update/KLV/transfers", &filesystem_) {
    // Only the temporary folder exists at first; Write creates the store's folders beneath it and
    // Remove prunes them.
    fs::create_directories(temp_);
  }

  // The store's folder as it appears on disk, so tests can inspect files there directly.
  fs::path Folder() const { return temp_ / "Kemba/Corvan Update/KLV/transfers"; }

  // restored keeps its default, which the round trip expects to read back as false.
  TransferManifest Example() const {
    TransferManifest record;
    record.params.transferId = kId;
    record.params.partnerId = "partner-7";
    record.params.packageId = "pkg-100";
    record.params.versionId = "3.2.0";
    // Backslashes, a slash, a quote, a tab, a control character, é (U+00E9), € (U+20AC) and an
    // emoji beyond the basic plane (a surrogate pair in UTF-16).
    record.params.destPath = "D:\\Games\\Demo/\"x\"\t\x01\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    return record;
  }

  ScratchFolder scratch_;
  fs::path temp_;
  TestFilesystem filesystem_;
  JsonTempFileManifestStore<TransferManifest> store_;
};

TEST_F(RecordStoreTest, FileTextIsExact) {
  ASSERT_TRUE(store_.Write(kId, Example()));
  const std::string expected =
      std::string(R"({"transferId":"5d3a1f0eb6c24e8a9f1703c4d2e1a8b6","partnerId":"partner-7",)") +
      R"("packageId":"pkg-100","versionId":"3.2.0",)" +
      R"("destPath":"D:\\Games\\Demo\/\"x\"\t\u0001)" + "\xC3\xA9" + R"(\u20AC\uD83D\uDE00"})" +
      "\n";
  EXPECT_EQ(ReadFile(Folder() / (std::string(kId) + ".json")), expected);
}

// Write never replaces a record: a second Write for the same key returns false and leaves the
// first file's bytes as they were.
TEST_F(RecordStoreTest, RoundTripAndNeverRewritten) {
  ASSERT_TRUE(store_.Write(kId, Example()));
  const fs::path file = Folder() / (std::string(kId) + ".json");
  const std::string first = ReadFile(file);
  TransferManifest read;
  ASSERT_TRUE(store_.Read(kId, read));
  EXPECT_EQ(read.params.transferId, kId);
  EXPECT_EQ(read.params.partnerId, "partner-7");
  EXPECT_EQ(read.params.packageId, "pkg-100");
  EXPECT_EQ(read.params.versionId, "3.2.0");
  EXPECT_EQ(read.params.destPath, Example().params.destPath);
  // The file has no restored member, so it reads as false.
  EXPECT_FALSE(read.params.restored);

  TransferManifest other = Example();
  other.params.destPath = "elsewhere";
  // The content differs, but that does not matter; the existing record alone blocks the write.
  EXPECT_FALSE(store_.Write(kId, other));
  EXPECT_EQ(ReadFile(file), first);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

// A leftover temporary file for the key counts as no record at all, and the next Write for that
// key removes it even though it was written moments ago.
TEST_F(RecordStoreTest, LeftoverTemporaryFileIsIgnoredAndCleanedUp) {
  const fs::path leftover = Folder() / ("." + std::string(kId) + ".json.999-0.tmp");
  WriteFile(leftover, "{\"transferId\":\"5d3a");  // a writer died here
  TransferManifest read;
  std::string failure;
  // The three-argument Read separates two cases: false with an empty failure text means absent,
  // and false with a text means the record is unusable.
  EXPECT_FALSE(store_.Read(kId, read, failure));
  EXPECT_EQ(failure, "");  // simply no record
  ASSERT_TRUE(store_.Write(kId, Example()));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(store_.Read(kId, read));
}

// Remove deletes the record and the key's temporary file, then every folder that became empty,
// stopping at temp_. With nothing left to remove it returns false.
TEST_F(RecordStoreTest, RemoveTakesTheEmptiedFoldersUpToTheTemporaryFolder) {
  ASSERT_TRUE(store_.Write(kId, Example()));
  WriteFile(Folder() / ("." + std::string(kId) + ".json.1-1.tmp"), "x");
  EXPECT_TRUE(store_.Remove(kId));
  EXPECT_FALSE(fs::exists(temp_ / "Kemba"));
  EXPECT_TRUE(fs::exists(temp_));
  EXPECT_FALSE(store_.Remove(kId));
}

// A temporary file whose writer died long ago goes with the next write or removal in the folder,
// whatever its key, so that the folder can be pruned; a recent one may belong to a live writer
// and stays, as does everything that is not a temporary file of this store.
TEST_F(RecordStoreTest, AbandonedTemporaryFilesOfAnyKeyAreCleanedUp) {
  using namespace std::chrono_literals;
  // A file to plant in the folder, and how far its modification time is set back.
  struct File {
    std::string name;
    std::chrono::minutes age;
  };
  // One scenario: which operation runs, which files are planted, and the sorted names expected to
  // remain besides the record.
  struct Case {
    const char* name;
    bool remove;  // Remove the record, or Write one
    std::vector<File> files;
    std::vector<std::string> left;  // besides the record after a write
  };
  // Only the 11-minute file both matches the store's temporary naming and is old enough. The
  // 1-minute one is too recent, and the rest are named differently, so the set shows that both age
  // and naming decide.
  const std::vector<File> kMixed = {
      {".aaaa.json.77-3.tmp", 11min},  // abandoned
      {".bbbb.json.78-0.tmp", 1min},   // may still be written
      {"cccc.files", 60min},           // a transfer's journal
      {".keep", 60min},
      {".dddd.json.tmp", 60min},  // not named as this store names them
  };
  // Kept in sorted order because the leftover names are sorted before comparison, and '.' sorts
  // before 'c'.
  const std::vector<std::string> kSurvivors = {".bbbb.json.78-0.tmp", ".dddd.json.tmp", ".keep",
                                               "cccc.files"};
  const Case kCases[] = {
      {"write", false, kMixed, kSurvivors},
      {"remove", true, kMixed, kSurvivors},
      // Nothing else is left: the folders go.
      {"remove, only an abandoned one beside", true, {{".eeee.json.1-2.tmp", 11min}}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the store's folders, so earlier cases leave nothing behind.
    fs::remove_all(temp_ / "Kemba");
    if (c.remove) {
      // For a removal the record must exist first. It is written before the files are planted, so
      // its own write cannot clean them up.
      ASSERT_TRUE(store_.Write(kId, Example()));
    }
    for (const auto& file : c.files) {
      WriteFile(Folder() / file.name, "{");
      // Setting the modification time back is what makes a file old to the store.
      fs::last_write_time(Folder() / file.name, fs::file_time_type::clock::now() - file.age);
    }
    if (c.remove) {
      EXPECT_TRUE(store_.Remove(kId));
    } else {
      ASSERT_TRUE(store_.Write(kId, Example()));
    }
    std::vector<std::string> left;
    if (fs::exists(Folder())) {
      for (const auto& entry : fs::directory_iterator(Folder())) {
        const std::string name = entry.path().filename().string();
        if (name != std::string(kId) + ".json") left.push_back(name);
      }
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    // After a write the folder always stays, since it holds the record. After a removal it stays
    // only while something else is left, so in the last case it goes.
    EXPECT_EQ(fs::exists(temp_ / "Kemba"), !c.left.empty() || !c.remove);
  }
}

// Removal prunes only emptied folders: the second record keeps them in place, and it still reads
// back.
TEST_F(RecordStoreTest, RemoveKeepsFoldersThatHoldOtherRecords) {
  ASSERT_TRUE(store_.Write(kId, Example()));
  TransferManifest second = Example();
  second.params.transferId = "other";
  ASSERT_TRUE(store_.Write("other", second));
  EXPECT_TRUE(store_.Remove(kId));
  TransferManifest read;
  EXPECT_TRUE(store_.Read("other", read));
}

TEST_F(RecordStoreTest, RecordsThatCannotBeUsed) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  // Only the first case is readable: extra members are ignored, member order is free, and a number
  // is read as text. The others miss a member, are cut short, are not a JSON object, hold an
  // object where text belongs, carry an invalid UTF-8 byte, or are empty.
  const std::vector<Case> cases = {
      {"extra member, other order, a number",
       R"({"destPath":"d","x":{"y":"z"},"versionId":3,"packageId":"k","partnerId":"p","transferId":"t"})"
       "\n",
       true},
      {"missing destPath", R"({"transferId":"t","partnerId":"p","packageId":"k","versionId":"v"})",
       false},
      {"truncated", R"({"transferId":"t","partnerId":"p","packageId":"k","versionId":"v","de)",
       false},
      {"not JSON", "<Transfer/>", false},
      {"an array", R"([{"transferId":"t"}])", false},
      {"member that is an object",
       R"({"transferId":{"a":"b"},"partnerId":"p","packageId":"k","versionId":"v","destPath":"d"})",
       false},
      {"invalid UTF-8",
       "{\"transferId\":\"t\",\"partnerId\":\"p\",\"packageId\":\"k\",\"versionId\":\"v\","
       "\"destPath\":\"\xFF\"}",
       false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file t.json is overwritten for each case.
    WriteFile(Folder() / "t.json", c.text);
    TransferManifest read;
    std::string failure;
    EXPECT_EQ(store_.Read("t", read, failure), c.readable);
    // A record that fails to read always reports why, which keeps it apart from an absent record.
    EXPECT_EQ(failure.empty(), c.readable);
    if (c.readable) {
      // The number 3 was read back as the text "3".
      EXPECT_EQ(read.params.versionId, "3");
      EXPECT_EQ(read.params.destPath, "d");
    }
  }
}

// This file sits one level above the store's folder, where the key "../escape" would lead if
// joined to the path. Every key listed is refused by all three operations, and the file stays.
TEST_F(RecordStoreTest, KeysNeverLeaveTheFolder) {
  WriteFile(
      temp_ / "Kemba/Corvan Update/KLV/escape.json",
      R"({"transferId":"../escape","partnerId":"p","packageId":"k","versionId":"v","destPath":"d"})");
  TransferManifest read;
  for (const std::string key : {"../escape", "", ".hidden", "a/b"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(store_.Read(key, read));
    EXPECT_FALSE(store_.Write(key, Example()));
    EXPECT_FALSE(store_.Remove(key));
  }
  EXPECT_TRUE(fs::exists(temp_ / "Kemba/Corvan Update/KLV/escape.json"));
}

// With an empty temporary folder the store has nowhere to keep records, so both writing and
// reading fail.
TEST_F(RecordStoreTest, NoTemporaryFolderMeansNoRecords) {
  TestFilesystem none{fs::path()};
  JsonTempFileManifestStore<TransferManifest> store("transfers", &none);
  TransferManifest read;
  EXPECT_FALSE(store.Write(kId, Example()));
  EXPECT_FALSE(store.Read(kId, read));
}

// A write that fails half-way (a full disk) leaves no record, so the transfer can still be
// recorded once there is room again.
TEST_F(RecordStoreTest, FailedWriteLeavesNothingBehind) {
  // The store runs on a private 8 KiB tmpfs mounted here, which the filler below fills up.
  const fs::path mount = scratch_.Path() / "full";
  fs::create_directories(mount);
  // The lambda runs under the private mount. It returns an empty string on success, or a message
  // naming the first expectation that broke, and the outcome carries it back.
  const auto outcome = file::testing::RunWithPrivateTmpfs(mount, "size=8k", [&]() -> std::string {
    TestFilesystem filesystem(mount);
    JsonTempFileManifestStore<TransferManifest> store("transfers", &filesystem);
    fs::create_directories(mount / "transfers");
    {
      std::ofstream filler(mount / "filler", std::ios::binary);
      const std::string block(1024, 'x');
      // Writes up to 64 blocks of 1 KiB, far beyond 8 KiB; the loop ends once the stream fails,
      // leaving the disk full.
      for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
    }
    if (store.Write(kId, Example())) return "a write to a full disk succeeded";
    // Any entry in the store's folder, whether a record or a temporary file, fails the test; the
    // loop returns on the first one.
    for (const auto& entry : fs::directory_iterator(mount / "transfers")) {
      return "left behind: " + entry.path().filename().string();
    }
    TransferManifest read;
    std::string failure;
    // The failed write must look like no record at all, not like an unusable one.
    if (store.Read(kId, read, failure) || !failure.empty()) return "a record is visible";
    // Deleting the filler frees room, after which the same key can be written and read back.
    fs::remove(mount / "filler");
    if (!store.Write(kId, Example())) return "no record once there is room";
    if (!store.Read(kId, read) || read.params.destPath != Example().params.destPath) {
      return "the record does not read back";
    }
    return "";
  });
  // A Skipped outcome is reported as a skipped test carrying its message.
  if (outcome.kind == file::testing::ChildOutcome::Skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.kind, file::testing::ChildOutcome::Passed) << outcome.message;
}

// A value on an object node cannot be written as JSON. A root with its own data, and a node with
// both a value and a child, are both refused with ManifestParseException.
TEST(RecordJsonTest, TreesJsonCannotHold) {
  boost::property_tree::ptree top;
  top.data() = "x";
  EXPECT_THROW(WriteRecordJson(top), ManifestParseException);
  boost::property_tree::ptree both;
  both.put("a", "1");
  both.get_child("a").put("b", "2");
  EXPECT_THROW(WriteRecordJson(both), ManifestParseException);
  // DEL and space pass through unchanged, while backspace, form feed, newline and carriage return
  // get their short escapes.
  EXPECT_EQ(EscapeRecordString("\x7F \b\f\n\r"), "\x7F \\b\\f\\n\\r");
}

}  // namespace
}  // namespace kiv::test
