// Counters, snapshot, speed and time-remaining estimate of one transfer run.
#include "kiv/transfer/transfer_status_impl.h"

#include <time.h>

#include <cmath>
#include <limits>

#include "kiv/manifest/package_manifest.h"
#include "kiv/transfer/transfer_params.h"

namespace kiv {

// Monotonic time cut to 32 bits, so it wraps about every 49.7 days; readings are only ever
// subtracted as uint32_t, which keeps an interval right across one wrap.
uint32_t SystemMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

TransferStatusImpl::TransferStatusImpl(const TransferParams* params, int32_t windowSeconds,
                                       int32_t refreshMs, MillisecondClock clock)
    : params_(params),
      windowSeconds_(windowSeconds),
      refreshMs_(refreshMs),
      clock_(clock ? std::move(clock) : MillisecondClock(SystemMilliseconds)) {}

void TransferStatusImpl::AddProgressBytes(uint64_t bytes) {
  progress_.fetch_add(bytes, std::memory_order_relaxed);
}

void TransferStatusImpl::RemoveProgressBytes(uint64_t bytes) {
  // A compare-and-swap loop, so that a removal never wraps the counter below zero.
  uint64_t current = progress_.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads current, so the result is recomputed from the latest
  // value; removing 10 from 7 stores 0.
  while (!progress_.compare_exchange_weak(current, current > bytes ? current - bytes : 0,
                                          std::memory_order_relaxed)) {
  }
}

void TransferStatusImpl::AddVerifiedBytes(uint64_t bytes) {
  verified_.fetch_add(bytes, std::memory_order_relaxed);
}

void TransferStatusImpl::AddDownloadedBytes(uint64_t bytes) { downloaded_.Add(bytes); }

void TransferStatusImpl::SetPackage(const PackageManifest& package) {
  record_.runPath = package.GetRun();
  record_.totalBytes = package.GetTotalSize();
}

TransferStatus TransferStatusImpl::Snapshot() {
  TransferStatus snapshot = record_;
  snapshot.transferId = params_->transferId;
  snapshot.partnerId = params_->partnerId;
  snapshot.packageId = params_->packageId;
  snapshot.versionId = params_->versionId;
  snapshot.destPath = params_->destPath;
  // The run path stays in the snapshot only once the transfer is Completed.
  if (snapshot.state != TransferState::Completed) snapshot.runPath.clear();
  snapshot.downloadedBytes = downloaded_.Get();
  snapshot.progressBytes = progress_.load(std::memory_order_relaxed);
  snapshot.verifiedBytes = verified_.load(std::memory_order_relaxed);
  // One reading of the clock for both steps: the active time added by the estimate ends exactly
  // where the speed's new sample begins.
  const uint32_t now = clock_();
  // EstimateSeconds goes first: it measures active time from the newest sample and reads sampling_
  // as the previous snapshot left them, and ComputeSpeed then replaces both.
  snapshot.secondsRemaining = EstimateSeconds(snapshot, now);
  snapshot.bytesPerSecond = ComputeSpeed(snapshot, now);
  return snapshot;
}

uint64_t TransferStatusImpl::ComputeSpeed(const TransferStatus& snapshot, uint32_t now) {
  // Only a live Transferring or Paused status adds a sample; otherwise the speed comes from the
  // samples already held.
  if (!IsEnded(snapshot) &&
      (snapshot.state == TransferState::Transferring || snapshot.state == TransferState::Paused)) {
    samples_.emplace_back(now, snapshot.downloadedBytes);
    const uint32_t window = windowSeconds_ > 0 ? static_cast<uint32_t>(windowSeconds_) : 0;
    // Samples at least a window old are dropped, but never below two, so a speed remains after a
    // long pause.
    while (samples_.size() > 2 && (now - samples_.front().first) / 1000u >= window) {
      samples_.pop_front();
    }
    // A sample taken while paused or failing keeps the interval after it out of the active time.
    sampling_ =
        snapshot.state == TransferState::Transferring && snapshot.error == TransferError::None;
  }
  if (samples_.size() < 2) return 0;
  const auto& oldest = samples_.front();
  const auto& newest = samples_.back();
  const uint64_t bytes = newest.second > oldest.second ? newest.second - oldest.second : 0;
  // Whole seconds between the end samples, raised to the window: samples at 0 ms and 5000 ms with
  // 1,000,000 bytes between them and a 10 s window give 1,000,000 / 10 = 100,000 bytes per second.
  uint64_t divisor = static_cast<uint32_t>(newest.first - oldest.first) / 1000u;
  if (windowSeconds_ > 0 && divisor < static_cast<uint64_t>(windowSeconds_)) {
    divisor = static_cast<uint64_t>(windowSeconds_);
  }
  if (divisor < 1) divisor = 1;
  return bytes / divisor;
}

int32_t TransferStatusImpl::EstimateSeconds(const TransferStatus& snapshot, uint32_t now) {
  uint64_t done = 0;
  // kind 0 counts done work in downloaded bytes, kind 1 in verified bytes; any other kind leaves
  // done at 0 and so gives -1.
  if (params_->kind == 0) {
    done = snapshot.downloadedBytes;
  } else if (params_->kind == 1) {
    done = snapshot.verifiedBytes;
  }
  const uint64_t remaining = snapshot.totalBytes > snapshot.progressBytes
                                 ? snapshot.totalBytes - snapshot.progressBytes
                                 : 0;
  const bool transferring =
      snapshot.state == TransferState::Transferring && snapshot.error == TransferError::None;
  if (done != 0 && transferring && !samples_.empty() && sampling_) {
    activeTime_.Add(static_cast<uint32_t>(now - samples_.back().first));
  }
  const uint64_t elapsed = activeTime_.Get();
  const uint64_t window = windowSeconds_ > 0 ? static_cast<uint64_t>(windowSeconds_) * 1000u : 0;
  // -1 stands for unknown: less active time than one window, or nothing done yet.
  if (elapsed < window || done == 0) return -1;
  const uint64_t refresh = refreshMs_ > 0 ? static_cast<uint64_t>(refreshMs_) : 0;
  // While transferring, the estimate is recomputed only once another refreshMs of active time has
  // passed; until then the cached value is returned.
  if (transferring && elapsed < estimateMark_ + refresh) return cachedSeconds_;
  // Active milliseconds per done byte, times the remaining bytes, in seconds rounded up: 20,000 ms
  // over 50,000,000 done bytes with 150,000,000 left gives 60.
  const double estimate =
      std::ceil(static_cast<double>(elapsed) / (static_cast<double>(done) * 1000.0) *
                static_cast<double>(remaining));
  const double cap = static_cast<double>(std::numeric_limits<int32_t>::max());
  cachedSeconds_ =
      estimate > cap ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(estimate);
  estimateMark_ = elapsed;
  return cachedSeconds_;
}

}  // namespace kiv
