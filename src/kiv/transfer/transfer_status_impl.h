// The live status of one transfer run: the record that the transfer writes under its lock, the
// lock-free byte counters that works move, and the speed and time-remaining arithmetic.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "kiv/transfer/marked_counter.h"
#include "kiv/transfer/millisecond_clock.h"
#include "kiv/transfer/transfer_progress_updater.h"
#include "kiv/transfer/transfer_status.h"

namespace kiv {

class PackageManifest;
class TransferParams;

class TransferStatusImpl : public TransferProgressUpdater {
 public:
  // params is not owned and must outlive the status (both belong to one run's data). A null
  // clock means SystemMilliseconds.
  TransferStatusImpl(const TransferParams* params, int32_t windowSeconds, int32_t refreshMs,
                     MillisecondClock clock = nullptr);
  TransferStatusImpl(const TransferStatusImpl&) = delete;
  TransferStatusImpl& operator=(const TransferStatusImpl&) = delete;

  void AddProgressBytes(uint64_t bytes) override;
  void RemoveProgressBytes(uint64_t bytes) override;
  void AddVerifiedBytes(uint64_t bytes) override;
  void AddDownloadedBytes(uint64_t bytes) override;

  // The record fields below are written and read only under the transfer's lock.
  TransferState GetState() const { return record_.state; }
  void SetState(TransferState state) { record_.state = state; }
  TransferError GetError() const { return record_.error; }
  bool IsRetryable() const { return record_.retryable; }
  void SetError(TransferError error, bool retryable, std::string reason = std::string()) {
    record_.error = error;
    record_.retryable = retryable;
    record_.errorReason = std::move(reason);
  }
  uint64_t GetTotalBytes() const { return record_.totalBytes; }
  uint64_t GetProgressBytes() const { return progress_.load(std::memory_order_relaxed); }
  uint64_t GetVerifiedBytes() const { return verified_.load(std::memory_order_relaxed); }
  // runPath = the package's run path, totalBytes = its total size.
  void SetPackage(const PackageManifest& package);

  // The snapshot every operation returns; under the transfer's lock, since it also advances the
  // speed samples and the active time.
  TransferStatus Snapshot();

  // Deltas since the previous report, for the transfer events.
  MarkedCounter& Downloaded() { return downloaded_; }
  // Milliseconds spent Transferring.
  MarkedCounter& ActiveTime() { return activeTime_; }

 private:
  uint64_t ComputeSpeed(const TransferStatus& snapshot, uint32_t now);
  int32_t EstimateSeconds(const TransferStatus& snapshot, uint32_t now);

  const TransferParams* const params_;
  TransferStatus record_;
  std::atomic<uint64_t> progress_{0};
  std::atomic<uint64_t> verified_{0};
  MarkedCounter downloaded_;
  MarkedCounter activeTime_;
  const int32_t windowSeconds_;
  const int32_t refreshMs_;
  const MillisecondClock clock_;
  // (clock time, downloaded bytes), oldest first.
  std::deque<std::pair<uint32_t, uint64_t>> samples_;
  bool sampling_ = false;
  int32_t cachedSeconds_ = -1;
  uint64_t estimateMark_ = 0;
};

}  // namespace kiv
