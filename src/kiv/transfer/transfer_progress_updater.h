// The narrow interface through which works move a transfer's byte counters. Every operation is
// lock-free, because works call it for each block of received bytes, from any thread.
#pragma once

#include <cstdint>

namespace kiv {

class TransferProgressUpdater {
 public:
  virtual ~TransferProgressUpdater() = default;

  virtual void AddProgressBytes(uint64_t bytes) = 0;
  // Never takes the counter below zero.
  virtual void RemoveProgressBytes(uint64_t bytes) = 0;
  virtual void AddVerifiedBytes(uint64_t bytes) = 0;
  virtual void AddDownloadedBytes(uint64_t bytes) = 0;
};

}  // namespace kiv
