// kiv's progress line and byte counts.
#include "progress_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kiv::cli {

std::string FormatBinarySize(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  char text[48];
  if (bytes < kKiB) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < kMiB) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / kKiB);
  } else if (bytes < kGiB) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / kGiB);
  }
  return text;
}

namespace {

constexpr int kFullBar = 30;
constexpr int kShortestBar = 10;

std::string Percent(double fraction) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", fraction * 100.0);
  return text;
}

std::string Bar(double fraction, int inner) {
  const int filled = std::clamp(static_cast<int>(fraction * inner), 0, inner);
  return "[" + std::string(filled, '#') + std::string(inner - filled, '.') + "]";
}

std::string Join(const std::vector<std::string>& parts) {
  std::string line;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!line.empty()) line += "  ";
    line += part;
  }
  return line;
}

}  // namespace

std::string ProgressLine(const ProgressFacts& facts, int width, bool bar) {
  const size_t room = static_cast<size_t>(std::max(width, 2) - 1);
  std::vector<std::string> parts;
  double fraction = 0;
  if (facts.totalBytes == 0) {
    parts = {facts.state.empty() ? std::string("...") : facts.state + "..."};
    bar = false;
  } else {
    fraction =
        std::min(1.0, static_cast<double>(facts.doneBytes) / static_cast<double>(facts.totalBytes));
    parts = {Percent(fraction),
             FormatBinarySize(facts.doneBytes) + " of " + FormatBinarySize(facts.totalBytes),
             // A speed of nothing and a time left for what is done say nothing.
             facts.bytesPerSecond > 0 ? FormatBinarySize(facts.bytesPerSecond) + "/s" : "",
             facts.doneBytes < facts.totalBytes ? facts.remaining : ""};
  }
  // Without the bar, the least needed part goes first until the rest fits.
  std::string line = Join(parts);
  if (bar) {
    // The bar takes what the words leave, up to its full length; too short to read, it goes.
    const int inner =
        std::min<int>(kFullBar, static_cast<int>(room) - static_cast<int>(line.size()) - 3);
    if (inner >= kShortestBar) return Bar(fraction, inner) + " " + line;
  }
  while (line.size() > room && parts.size() > 1) {
    parts.pop_back();
    line = Join(parts);
  }
  if (line.size() > room) line.resize(room);
  return line;
}

}  // namespace kiv::cli
