// The text of kiv's progress line and of its byte counts: binary units, and a line that always
// fits the terminal's width, so that rewriting it in place never leaves wrapped remains behind.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::cli {

// "512 B", "1.5 KiB", "20.0 MiB", "1.00 GiB": powers of 1024 with their binary names.
std::string FormatBinarySize(uint64_t bytes);

struct ProgressFacts {
  uint64_t doneBytes = 0;
  uint64_t totalBytes = 0;  // 0: not known yet
  uint64_t bytesPerSecond = 0;
  std::string remaining;  // the time remaining as text; empty to leave it out
  std::string state;      // shown instead of the counts while the total is not known
};

// One line of at most width - 1 columns (the last column is left free: writing into it makes
// some terminals wrap at once). The parts go in this order as the width shrinks: the bar grows
// shorter and goes, then the time remaining, the speed, the byte counts; the percentage stays
// while it fits. bar: draw the bar at all (a terminal, not a log file).
std::string ProgressLine(const ProgressFacts& facts, int width, bool bar);

}  // namespace kiv::cli
