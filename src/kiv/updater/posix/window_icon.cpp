// Drawing the program's icon at any size.
#include "kiv/updater/posix/window_icon.h"

#include <algorithm>
#include <cmath>

namespace kiv::updater::posix {

namespace {

// Coverage of a pixel by a shape given as a predicate on unit coordinates, from 4 x 4 samples,
// so the small sizes stay smooth.
template <typename Inside>
double Coverage(int x, int y, int size, Inside inside) {
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double u = (x + (sx + 0.5) / 4.0) / size;
      const double v = (y + (sy + 0.5) / 4.0) / size;
      if (inside(u, v)) ++hits;
    }
  }
  return hits / 16.0;
}

bool InRoundedSquare(double u, double v) {
  const double margin = 0.04;
  const double radius = 0.2;
  const double left = margin + radius;
  const double right = 1.0 - margin - radius;
  const double cu = std::clamp(u, left, right);
  const double cv = std::clamp(v, left, right);
  if (u < margin || u > 1.0 - margin || v < margin || v > 1.0 - margin) return false;
  return (u - cu) * (u - cu) + (v - cv) * (v - cv) <= radius * radius;
}

bool InArrow(double u, double v) {
  // Shaft, then a triangular head pointing down.
  if (u >= 0.42 && u <= 0.58 && v >= 0.18 && v <= 0.5) return true;
  if (v >= 0.45 && v <= 0.7) {
    const double halfWidth = 0.22 * (0.7 - v) / 0.25;
    return std::abs(u - 0.5) <= halfWidth;
  }
  return false;
}

bool InTray(double u, double v) {
  const bool base = v >= 0.74 && v <= 0.82 && u >= 0.2 && u <= 0.8;
  const bool sides = v >= 0.6 && v <= 0.82 && ((u >= 0.2 && u <= 0.27) || (u >= 0.73 && u <= 0.8));
  return base || sides;
}

}  // namespace

std::vector<uint8_t> DrawWindowIcon(int size) {
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double square = Coverage(x, y, size, InRoundedSquare);
      const double mark =
          Coverage(x, y, size, [](double u, double v) { return InArrow(u, v) || InTray(u, v); });
      // Blue square, white mark on it.
      const double r = 0x1e + (0xff - 0x1e) * mark;
      const double g = 0x6f + (0xff - 0x6f) * mark;
      const double b = 0xc8 + (0xff - 0xc8) * mark;
      uint8_t* p = &pixels[(static_cast<size_t>(y) * size + x) * 4];
      p[0] = static_cast<uint8_t>(std::lround(r));
      p[1] = static_cast<uint8_t>(std::lround(g));
      p[2] = static_cast<uint8_t>(std::lround(b));
      p[3] = static_cast<uint8_t>(std::lround(255 * square));
    }
  }
  return pixels;
}

}  // namespace kiv::updater::posix
