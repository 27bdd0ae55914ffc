// One mmap(2) of a whole file, shared by the memory map of a shared file and every view cut
// from it. Mapping the file once matters: a map and unmap per chunk makes the kernel build and
// tear down page tables for every chunk, which costs more than the chunk's bytes (several
// times slower than pwrite on virtual machines); sub-ranges of one mapping do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kiv/file/posix/fault_guard.h"

namespace kiv::file::posix {

class MappedRegion {
 public:
  // Maps the first length bytes of fd shared and writable; throws the file exception of the
  // failure.
  MappedRegion(int fd, uint64_t length);
  // Unmaps; whatever was written stays in the file.
  ~MappedRegion();
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;

  uint8_t* Base() const { return base_; }
  uint64_t Length() const { return length_; }

  // Lost pages of the file were replaced by zero pages inside this mapping (see FaultGuard):
  // the views over them no longer reach the file, and new views get a new mapping.
  bool Damaged() const { return damaged_.Any(); }
  // Whether a replaced page lies in [begin, end) of this mapping.
  bool DamagedWithin(const uint8_t* begin, size_t length) const {
    const auto at = reinterpret_cast<uintptr_t>(begin);
    return damaged_.Overlaps(at, at + length);
  }
  // Written by the fault guard, from its signal handler.
  DamagedPages* Damage() { return &damaged_; }

 private:
  DamagedPages damaged_;
  uint8_t* base_ = nullptr;
  uint64_t length_ = 0;
};

}  // namespace kiv::file::posix
