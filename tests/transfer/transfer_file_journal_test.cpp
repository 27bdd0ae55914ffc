// The journal of a transfer's files: any path survives its line, and a line cut short by a crash
// or garbled is skipped rather than read as another path.
#include "kiv/transfer/transfer_file_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "transfer_test_support.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// PathOf joins the folder and the identifier with a ".files" extension, and Read gives an empty
// list while no journal file exists yet.
TEST(TransferFileJournalTest, EntriesComeBackAsAppendedAndDamagedLinesAreSkipped) {
  test::ScratchFolder scratch;
  const fs::path journal = TransferFileJournal::PathOf(scratch.Path() / "records", "abc");
  EXPECT_EQ(journal, scratch.Path() / "records" / "abc.files");
  EXPECT_TRUE(TransferFileJournal::Read(journal).empty());

  // Each path holds a character a naive line format would misread (space, backslash, newline,
  // trailing backslash), and the second identity uses the largest 64-bit value, so the encoding
  // must round-trip every byte and the full number range.
  const std::vector<JournalEntry> entries = {
      {"plain.bin", {1, 2}},
      {"with space/and\\backslash", {18446744073709551615ull, 3}},
      {"new\nline", {4, 5}},
      {"trailing\\", {6, 7}},
  };
  for (const auto& entry : entries) TransferFileJournal::Append(journal, entry);
  {
    // Binary append mode writes these raw lines byte for byte after the good ones, so Read sees
    // exactly the damage listed below.
    std::ofstream out(journal, std::ios::app | std::ios::binary);
    // A device field that is no number, a line without a path, an escape Read does not accept, and
    // a final line with no newline: Read must drop each one and not turn it into a path.
    out << "x 1 bad-device\n"
        << "1 2\n"
        << "1 2 bad\\escape\n"
        << "9 9 cut-short";  // no newline: a write that did not finish
  }
  const std::vector<JournalEntry> read = TransferFileJournal::Read(journal);
  // ASSERT rather than EXPECT, because the loop below indexes read by the positions of entries.
  ASSERT_EQ(read.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].path);
    EXPECT_EQ(read[i].path, entries[i].path);
    EXPECT_EQ(read[i].identity, entries[i].identity);
  }
  EXPECT_TRUE(TransferFileJournal::Remove(journal));
  EXPECT_FALSE(fs::exists(journal));
}


// A Staged entry carries no file identity; existed records whether the final path was already
// there before the transfer.
JournalEntry Staged(const std::string& path, const std::string& temp, bool existed) {
  JournalEntry entry{path, {}};
  entry.kind = JournalKind::Staged;
  entry.stagedPath = temp;
  entry.existed = existed;
  return entry;
}

// A Renamed entry carries the identity of the file now at the final path, which Claims pairs with
// the path it reports as created.
JournalEntry Renamed(const std::string& path, file::FileIdentity identity, bool existed) {
  JournalEntry entry{path, identity};
  entry.kind = JournalKind::Renamed;
  entry.existed = existed;
  return entry;
}

// Folder and Superseded lines need only a kind and a path.
JournalEntry Marked(JournalKind kind, const std::string& path) {
  JournalEntry entry{path, {}};
  entry.kind = kind;
  return entry;
}

TEST(TransferFileJournalTest, EveryKindOfLineComesBackAndBrokenOnesAreSkipped) {
  test::ScratchFolder scratch;
  const fs::path journal = TransferFileJournal::PathOf(scratch.Path() / "records", "kinds");
  // Tabs and newlines sit inside both final and temporary paths, since Read splits the staged line
  // at its first tab.
  const std::vector<JournalEntry> entries = {
      Marked(JournalKind::Folder, "new folder"),
      Staged("new folder/tab\there.bin", "new folder/.tab\there.bin.kiv-0123456789ab", false),
      Staged("run\n.sh", ".run\n.sh.kiv-0123456789ab", true),
      Renamed("run\n.sh", {7, 8}, true),
      Marked(JournalKind::Superseded, "0123456789abcdef0123456789abcdef"),
  };
  // A tab inside a path must not end it (a temporary path is the text before the first tab),
  // nor a newline the line.
  std::vector<JournalEntry> withTab = entries;
  for (const auto& entry : withTab) TransferFileJournal::Append(journal, entry);
  {
    std::ofstream out(journal, std::ios::app | std::ios::binary);
    // Each raw line breaks one rule of its kind, and an unknown kind letter is skipped too; none
    // may add an entry.
    out << "S 2 bad-flag\tx\n"        // a flag that is neither 0 nor 1
        << "S 0 no-tab-at-all\n"       // the final path is missing
        << "R 1 2 x\n"                 // no flag
        << "F \n"                      // an empty path
        << "Q 1 unknown-kind\n";
  }
  const std::vector<JournalEntry> read = TransferFileJournal::Read(journal);
  ASSERT_EQ(read.size(), withTab.size());
  for (size_t i = 0; i < withTab.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].kind, withTab[i].kind);
    EXPECT_EQ(read[i].path, withTab[i].path);
    EXPECT_EQ(read[i].stagedPath, withTab[i].stagedPath);
    EXPECT_EQ(read[i].existed, withTab[i].existed);
    EXPECT_EQ(read[i].identity, withTab[i].identity);
  }
}

// What a cancel that deletes the files may remove, for the journals a transfer leaves at each
// moment of its life.
TEST(TransferFileJournalTest, ClaimsNeverIncludeAFileThatWasThereBeforeOrThatALaterTransferOwns) {
  using Created = std::vector<std::pair<std::string, file::FileIdentity>>;
  // staged, created and folders are the expected contents of the three JournalClaims lists, in the
  // order Claims must return them.
  struct Case {
    const char* name;
    std::vector<JournalEntry> entries;
    std::vector<std::string> staged;
    Created created;
    std::vector<std::string> folders;
  };
  // A file that existed before is never claimed as created; a Superseded mark drops the created
  // files named before it, old-format entries included, but keeps the temporary files; the
  // expected staged and folder lists run in byte order and reverse byte order, so "a-b" comes
  // before its prefix "a" and after "a/b".
  const std::vector<Case> cases = {
      {"killed before the commit: only its temporary files",
       {Marked(JournalKind::Folder, "a"), Staged("a/x", "a/.x.kiv-1", false),
        Staged("y", ".y.kiv-2", true)},
       {".y.kiv-2", "a/.x.kiv-1"},
       {},
       {"a"}},
      {"committed: the files it created, never one that stood there before",
       {Staged("x", ".x.kiv-1", false), Staged("y", ".y.kiv-2", true), Renamed("x", {1, 10}, false),
        Renamed("y", {1, 11}, true)},
       {".x.kiv-1", ".y.kiv-2"},
       {{"x", {1, 10}}},
       {}},
      {"superseded: a later transfer owns the files now",
       {Staged("x", ".x.kiv-1", false), Renamed("x", {1, 10}, false), {"old", {1, 12}},
        Marked(JournalKind::Superseded, "later")},
       {".x.kiv-1"},
       {},
       {}},
      {"resumed and committed again after being superseded",
       {Renamed("x", {1, 10}, false), Marked(JournalKind::Superseded, "later"),
        Staged("x", ".x.kiv-3", false), Renamed("x", {1, 13}, false)},
       {".x.kiv-3"},
       {{"x", {1, 13}}},
       {}},
      {"an older engine's journal: each file it opened",
       {{"p/q.bin", {2, 20}}, {"r.bin", {2, 21}}},
       {},
       {{"p/q.bin", {2, 20}}, {"r.bin", {2, 21}}},
       {}},
      {"folders go deepest first",
       {Marked(JournalKind::Folder, "a"), Marked(JournalKind::Folder, "a-b"),
        Marked(JournalKind::Folder, "a/b"), Marked(JournalKind::Folder, "a/b/c")},
       {},
       {},
       {"a/b/c", "a/b", "a-b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Claims is computed from the entry list alone, with no file-system access, so the cases need
    // no scratch folder.
    const JournalClaims claims = TransferFileJournal::Claims(c.entries);
    EXPECT_EQ(claims.stagedFiles, c.staged);
    EXPECT_EQ(claims.createdFiles, c.created);
    EXPECT_EQ(claims.createdFolders, c.folders);
  }
}

}  // namespace
}  // namespace kiv
