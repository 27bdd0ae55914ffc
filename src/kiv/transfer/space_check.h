// The figures behind a transfer's answer whether its destination has room for the package.
#pragma once

#include <cstdint>

namespace kiv {

struct SpaceCheck {
  // Whether the destination has room: neededBytes <= availableBytes.
  bool enough = false;
  // The new space the package takes in the destination: its size less what is already in place
  // there (files at their size, what temporary files of this version hold).
  uint64_t neededBytes = 0;
  // The space this user may still fill on the destination's volume; 0 when it cannot be told.
  uint64_t availableBytes = 0;
};

}  // namespace kiv
