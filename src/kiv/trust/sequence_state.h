// The highest sequence number accepted for each partner's package's current version, kept on
// the disk so that a manifest host cannot hand a client an older current version than one it
// already accepted (a rollback).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kiv::trust {

// The state could not be read, locked or written; the caller must not go on as if it had been.
class SequenceStateException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SequenceVerdict {
  bool accepted = false;
  uint64_t highest = 0;  // the highest sequence known before this one (0: none)
};

class SequenceState {
 public:
  virtual ~SequenceState() = default;
  // Accepts a sequence at least as high as the highest one kept for the partner's package and
  // keeps the larger value before returning; refuses a lower one and changes nothing. Throws
  // SequenceStateException when the state cannot be read or written.
  virtual SequenceVerdict Accept(const std::string& partnerId, const std::string& packageId,
                                 uint64_t sequence) = 0;
};

}  // namespace kiv::trust
