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

TEST(TransferFileJournalTest, EntriesComeBackAsAppendedAndDamagedLinesAreSkipped) {
  test::ScratchFolder scratch;
  const fs::path journal = TransferFileJournal::PathOf(scratch.Path() / "records", "abc");
  EXPECT_EQ(journal, scratch.Path() / "records" / "abc.files");
  EXPECT_TRUE(TransferFileJournal::Read(journal).empty());

  const std::vector<JournalEntry> entries = {
      {"plain.bin", {1, 2}},
      {"with space/and\\backslash", {18446744073709551615ull, 3}},
      {"new\nline", {4, 5}},
      {"trailing\\", {6, 7}},
  };
  for (const auto& entry : entries) TransferFileJournal::Append(journal, entry);
  {
    std::ofstream out(journal, std::ios::app | std::ios::binary);
    out << "x 1 bad-device\n"
        << "1 2\n"
        << "1 2 bad\\escape\n"
        << "9 9 cut-short";  // no newline: a write that did not finish
  }
  const std::vector<JournalEntry> read = TransferFileJournal::Read(journal);
  ASSERT_EQ(read.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].path);
    EXPECT_EQ(read[i].path, entries[i].path);
    EXPECT_EQ(read[i].identity, entries[i].identity);
  }
  EXPECT_TRUE(TransferFileJournal::Remove(journal));
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace kiv
