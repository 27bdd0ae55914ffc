// The kept sequences: the larger one wins, a lower one is refused, the state survives a new
// reader, concurrent acceptors all count, and a state that cannot be read or written is an error.
#include "kiv/trust/posix/file_sequence_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "file/scratch_folder.h"

namespace kiv::trust::posix {
namespace {

TEST(FileSequenceStateTest, KeepsTheHighestSequencePerPartnerAndPackage) {
  file::testing::ScratchFolder scratch;
  const auto folder = scratch / "state" / "kiv";
  struct Step {
    const char* partner;
    const char* package;
    uint64_t sequence;
    bool accepted;
    uint64_t highest;
  };
  // Ids with blanks and line breaks must not mix up entries.
  const Step steps[] = {
      {"p", "pkg", 2, true, 0},      {"p", "pkg", 2, true, 2},    {"p", "pkg", 1, false, 2},
      {"p", "other", 1, true, 0},    {"q", "pkg", 1, true, 0},    {"p", "pkg", 5, true, 2},
      {"p", "pkg", 4, false, 5},     {"p x", "y", 3, true, 0},    {"p", "x y", 1, true, 0},
      {"p\nq", "pkg", 1, true, 0},   {"p", "other", 0, false, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.partner) + "/" + step.package + " " +
                 std::to_string(step.sequence));
    // A fresh object each time: what counts is what the file keeps.
    FileSequenceState state(folder);
    const SequenceVerdict verdict = state.Accept(step.partner, step.package, step.sequence);
    EXPECT_EQ(verdict.accepted, step.accepted);
    EXPECT_EQ(verdict.highest, step.highest);
  }
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(FileSequenceStateTest, ConcurrentAcceptorsKeepTheLargest) {
  file::testing::ScratchFolder scratch;
  const auto folder = scratch / "state";
  std::vector<std::thread> threads;
  for (uint64_t i = 1; i <= 8; ++i) {
    threads.emplace_back([&folder, i] {
      FileSequenceState state(folder);
      for (uint64_t k = 0; k < 20; ++k) state.Accept("p", "pkg", i * 100 + k);
    });
  }
  for (auto& t : threads) t.join();
  FileSequenceState state(folder);
  const SequenceVerdict verdict = state.Accept("p", "pkg", 0);
  EXPECT_FALSE(verdict.accepted);
  EXPECT_EQ(verdict.highest, 819u);
}

TEST(FileSequenceStateTest, AStateThatCannotBeReadOrWrittenIsAnError) {
  file::testing::ScratchFolder scratch;
  // Garbage in the file is not an empty state (that would forget every accepted sequence).
  const auto garbled = scratch / "garbled";
  std::filesystem::create_directories(garbled);
  std::ofstream(garbled / FileSequenceState::kFileName) << "kiv-sequences 1\n70 71 x\n";
  EXPECT_THROW(FileSequenceState(garbled).Accept("p", "q", 1), SequenceStateException);
  std::ofstream(garbled / FileSequenceState::kFileName) << "something else\n";
  EXPECT_THROW(FileSequenceState(garbled).Accept("p", "q", 1), SequenceStateException);

  // A folder below a plain file cannot be made.
  std::ofstream(scratch / "plain") << "x";
  EXPECT_THROW(FileSequenceState(scratch / "plain" / "kiv").Accept("p", "q", 1),
               SequenceStateException);

  if (geteuid() != 0) {  // root writes anywhere
    const auto locked = scratch / "locked";
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    EXPECT_THROW(FileSequenceState(locked).Accept("p", "q", 1), SequenceStateException);
    ::chmod(locked.c_str(), 0700);
  }
}

TEST(FileSequenceStateTest, ALostStateIsAnErrorUnlessThisRunMadeTheFolder) {
  file::testing::ScratchFolder scratch;
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file in an existing folder; "-": no folder
    bool ok;
    bool made;
    uint64_t kept;  // the highest sequence of p/pkg afterwards (ok cases)
  };
  const Case cases[] = {
      {"no folder: made now, empty state", "-", true, true, 0},
      {"0-byte file", "", false, false, 0},
      {"folder without its file", nullptr, false, false, 0},
      {"garbage", "kiv-sequences 2\nseq zz\n", false, false, 0},
      {"first format, no key ids", "kiv-sequences 1\n70 706b67 7\n", true, false, 7},
      {"second format", "kiv-sequences 2\nseq 70 706b67 8 0123456789abcdef\n", true, false, 8},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = scratch / ("s" + std::to_string(i++)) / "kiv";
    if (c.text == nullptr || std::string(c.text) != "-") {
      std::filesystem::create_directories(folder);
      if (c.text != nullptr) std::ofstream(folder / FileSequenceState::kFileName) << c.text;
    }
    FileSequenceState state(folder);
    if (!c.ok) {
      EXPECT_THROW(state.Prepare(), SequenceStateException);
      EXPECT_THROW(state.Accept("p", "pkg", 1), SequenceStateException);
      continue;
    }
    EXPECT_EQ(state.Prepare(), c.made);
    EXPECT_FALSE(state.Prepare());  // made once only
    const std::pair<std::string, std::string> key("p", "pkg");
    EXPECT_EQ(state.Read().sequences[key].sequence, c.kept);
    if (c.kept > 0) EXPECT_FALSE(state.Accept("p", "pkg", c.kept - 1).accepted);
    // What is written back reads the same.
    ASSERT_TRUE(state.Accept("p", "pkg", 20).accepted);
    EXPECT_EQ(FileSequenceState(folder).Read().sequences[key].sequence, 20u);
  }
}

}  // namespace
}  // namespace kiv::trust::posix
