// The SHA-256 a chunk view keeps over a pass of writes, for the chunk's signed digest.
#pragma once

#include <cstdint>

#include "kiv/file/running_digest.h"
#include "kiv/trust/sha256.h"

namespace kiv::trust {

class RunningSha256 : public file::RunningDigest {
 public:
  void Restart() override { sha_.Reset(); }
  void Update(const uint8_t* data, uint32_t length) override { sha_.Update(data, length); }
  // The digest of the bytes taken since the last Restart; taking more may follow.
  Sha256Digest Digest() const { return sha_.Peek(); }

 private:
  Sha256 sha_;
};

}  // namespace kiv::trust
