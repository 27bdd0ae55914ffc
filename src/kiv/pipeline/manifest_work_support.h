// What the three manifest works share: the source of the fetch in progress, kept where the
// workflow's thread can abort it while the task blocks in the fetch, and the statuses that the
// manifest exceptions become.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "kiv/manifest/http_manifest_source.h"
#include "kiv/work/work_status.h"

namespace kiv {

class ManifestSource;

class ManifestSourceSlot {
 public:
  // An HTTP source stored here is held to the slot's fetch budget, when one runs.
  void Set(std::shared_ptr<ManifestSource> source);
  void Clear();
  // Aborts the stored source's request, if the source is one that can be aborted.
  void Abort();
  // Starts a fetch budget of this many seconds (none for 0 or less) unless one already runs:
  // a work calls it at each run of its task, so the budget spans its retries.
  void StartBudget(int32_t seconds);
  // Forgets the budget; the next StartBudget starts afresh (a work queued again).
  void EndBudget();

 private:
  std::mutex mutex_;
  std::shared_ptr<ManifestSource> source_;
  bool budgetStarted_ = false;
  ManifestFetchBudget budget_;
};

// Clears the slot when the fetch leaves its scope, however it leaves.
class ManifestSourceSlotGuard {
 public:
  ManifestSourceSlotGuard(ManifestSourceSlot& slot, std::shared_ptr<ManifestSource> source)
      : slot_(slot) {
    slot_.Set(std::move(source));
  }
  ~ManifestSourceSlotGuard() { slot_.Clear(); }
  ManifestSourceSlotGuard(const ManifestSourceSlotGuard&) = delete;
  ManifestSourceSlotGuard& operator=(const ManifestSourceSlotGuard&) = delete;

 private:
  ManifestSourceSlot& slot_;
};

// The status of a manifest task that threw: Interrupted after an abort (no detail); RetryableError
// with NetworkError for a failed fetch, FatalError with NetworkError once the fetch budget ran
// out; FatalError with ContentError for a manifest that cannot be
// located or read, OutOfMemory for an allocation failure, InternalError for anything else.
// With a subject ("package `x`") and the manifest host, the detail also carries the reason for the
// client: not found on the host, host not reached, or not readable.
WorkStatus ManifestExceptionStatus(const std::exception_ptr& exception,
                                   const std::string& subject = std::string(),
                                   const std::string& host = std::string());
// True for a manifest exception that says the answer was missing or unreadable (locator, parse,
// overflow), as opposed to a fetch that failed or was aborted.
bool IsManifestContentException(const std::exception_ptr& exception);

}  // namespace kiv
