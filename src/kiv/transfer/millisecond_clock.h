// The 32-bit millisecond clock of speed and time-remaining arithmetic. It wraps after about 49.7
// days, so callers take differences as unsigned 32-bit values.
#pragma once

#include <cstdint>
#include <functional>

namespace kiv {

using MillisecondClock = std::function<uint32_t()>;

// CLOCK_MONOTONIC in milliseconds, truncated to 32 bits.
uint32_t SystemMilliseconds();

}  // namespace kiv
