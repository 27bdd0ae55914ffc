// The program's icon, drawn in code at any size: a downward arrow into a tray on a rounded
// blue square. RGBA, 8 bits per channel, rows top to bottom, no padding.
#pragma once

#include <cstdint>
#include <vector>

namespace kiv::updater::posix {

std::vector<uint8_t> DrawWindowIcon(int size);

// The sizes the window is given, smallest first.
inline constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 128};

}  // namespace kiv::updater::posix
