// A digest that a chunk view keeps over the bytes of one pass of writes, beside its running
// checksum, so that a chunk written whole can be checked against a strong hash without being
// read back.
#pragma once

#include <cstdint>

namespace kiv::file {

class RunningDigest {
 public:
  virtual ~RunningDigest() = default;
  // Forgets every byte taken so far: a new pass of writes begins.
  virtual void Restart() = 0;
  virtual void Update(const uint8_t* data, uint32_t length) = 0;
};

}  // namespace kiv::file
