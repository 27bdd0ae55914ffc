// kiv's progress line: binary units, and a line that never outgrows the terminal.
#include "progress_line.h"

#include <gtest/gtest.h>

namespace kiv::cli {
namespace {

TEST(ProgressLineTest, SizesUseBinaryUnits) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  const Case kCases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {20 * 1048576ull, "20.0 MiB"},
      {1073741824ull, "1.00 GiB"},
      {5 * 1073741824ull + 536870912ull, "5.50 GiB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FormatBinarySize(c.bytes), c.text);
  }
}

TEST(ProgressLineTest, LineFitsEveryWidthAndDropsTheLeastNeededFirst) {
  ProgressFacts facts;
  facts.doneBytes = 36 * 1048576ull;
  facts.totalBytes = 80 * 1048576ull;
  facts.bytesPerSecond = 9 * 1048576ull + 524288;
  facts.remaining = "5 seconds remaining";
  const std::string words = "45.0%  36.0 MiB of 80.0 MiB  9.5 MiB/s  5 seconds remaining";

  EXPECT_EQ(ProgressLine(facts, 200, true), "[#############.................] " + words);
  EXPECT_EQ(ProgressLine(facts, 200, false), words);
  // The bar shrinks before any word goes, and goes when it would be too short to read.
  EXPECT_EQ(ProgressLine(facts, static_cast<int>(words.size()) + 14, true),
            "[####......] " + words);
  EXPECT_EQ(ProgressLine(facts, static_cast<int>(words.size()) + 13, true), words);
  EXPECT_EQ(ProgressLine(facts, 40, true), "45.0%  36.0 MiB of 80.0 MiB  9.5 MiB/s");
  EXPECT_EQ(ProgressLine(facts, 20, true), "45.0%");
  for (int width = 1; width <= 120; ++width) {
    SCOPED_TRACE(width);
    for (const bool bar : {true, false}) {
      const std::string line = ProgressLine(facts, width, bar);
      EXPECT_LE(line.size(), static_cast<size_t>(std::max(width - 1, 1)));
      if (width > 6) {
        EXPECT_EQ(line.rfind(bar && line[0] == '[' ? "[" : "45.0%", 0), 0u) << line;
      }
    }
  }

  // A speed of nothing and a time left for what is all there say nothing, so they are left out.
  ProgressFacts stalled = facts;
  stalled.bytesPerSecond = 0;
  EXPECT_EQ(ProgressLine(stalled, 200, false), "45.0%  36.0 MiB of 80.0 MiB  5 seconds remaining");
  ProgressFacts whole = facts;
  whole.doneBytes = whole.totalBytes;
  EXPECT_EQ(ProgressLine(whole, 200, false), "100.0%  80.0 MiB of 80.0 MiB  9.5 MiB/s");

  ProgressFacts starting;
  starting.state = "Initializing";
  EXPECT_EQ(ProgressLine(starting, 80, true), "Initializing...");
  EXPECT_EQ(ProgressLine(starting, 6, true), "Initi");
}

}  // namespace
}  // namespace kiv::cli
