// The abortable manifest source of a manifest work and the statuses of manifest exceptions.
#include "kiv/pipeline/manifest_work_support.h"

#include <new>
#include <string>

#include "kiv/manifest/http_manifest_source.h"
#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/pipeline/transfer_exception_data.h"

namespace kiv {

void ManifestSourceSlot::Set(std::shared_ptr<ManifestSource> source) {
  std::lock_guard guard(mutex_);
  // The budget is attached at Set time, only to HTTP sources and only when one is set; a budget
  // started later does not reach a source already stored.
  if (budget_.IsSet()) {
    if (auto http = std::dynamic_pointer_cast<HttpManifestSource>(source)) http->SetBudget(budget_);
  }
  source_ = std::move(source);
}

void ManifestSourceSlot::StartBudget(int32_t seconds) {
  std::lock_guard guard(mutex_);
  // The flag is set whatever seconds is, so every later call does nothing until EndBudget; the
  // deadline counts from the first run, not from each retry.
  if (budgetStarted_) return;
  budgetStarted_ = true;
  budget_ = ManifestFetchBudget::StartingNow(seconds);
}

void ManifestSourceSlot::EndBudget() {
  std::lock_guard guard(mutex_);
  budgetStarted_ = false;
  // Both the flag and the budget are reset together, so the next StartBudget starts a fresh
  // deadline.
  budget_ = ManifestFetchBudget();
}

void ManifestSourceSlot::Clear() {
  std::shared_ptr<ManifestSource> dropped;
  {
    std::lock_guard guard(mutex_);
    // The source is moved out under the lock, but it is released only after the lock is dropped,
    // so its destructor never runs with the slot's mutex held.
    dropped.swap(source_);
  }
}

void ManifestSourceSlot::Abort() {
  std::shared_ptr<ManifestSource> source;
  {
    std::lock_guard guard(mutex_);
    // The copy keeps the source alive through Abort even if Clear runs at the same time on another
    // thread.
    source = source_;
  }
  // Abort takes the source's own lock; it is called without this slot's lock held.
  if (auto http = std::dynamic_pointer_cast<HttpManifestSource>(source)) http->Abort();
}

namespace {

WorkStatus ClassifiedStatus(const std::exception_ptr& exception) {
  try {
    // Catch clauses are tried in order, so an exception matching several handlers takes the first.
    // Aborted is checked before the general ManifestException, and Interrupted carries no data.
    std::rethrow_exception(exception);
  } catch (const ManifestAbortedException&) {
    return WorkStatus(WorkResult::Interrupted);
  } catch (const ManifestBudgetException&) {
    // Another try would start with no time left.
    return WorkStatus(WorkResult::FatalError,
                      MakeTransferExceptionData(exception, TransferError::NetworkError));
  } catch (const ManifestStreamException&) {
    return WorkStatus(WorkResult::RetryableError,
                      MakeTransferExceptionData(exception, TransferError::NetworkError));
  } catch (const ManifestException&) {
    return WorkStatus(WorkResult::FatalError,
                      MakeTransferExceptionData(exception, TransferError::ContentError));
  } catch (const std::bad_alloc&) {
    return WorkStatus(WorkResult::FatalError,
                      MakeTransferExceptionData(exception, TransferError::OutOfMemory));
  } catch (...) {
    // Anything else is an internal error, the exception kept in the status.
    return WorkStatus(WorkResult::FatalError,
                      MakeTransferExceptionData(exception, TransferError::InternalError));
  }
}

std::string ManifestReason(const std::exception_ptr& exception, const std::string& subject,
                           const std::string& host) {
  // For host "h1" the reasons read "... on the manifest host h1"; with an empty host the name is
  // simply left out.
  const std::string on = host.empty() ? std::string() : " " + host;
  try {
    std::rethrow_exception(exception);
  } catch (const ManifestLocatorException&) {
    return subject + " was not found on the manifest host" + on;
  } catch (const ManifestStreamException& e) {
    std::string text = "the manifest host" + on + " did not deliver " + subject;
    // The exception's text is appended only when it is non-empty.
    if (*e.what()) text += std::string(": ") + e.what();
    return text;
  } catch (const ManifestException& e) {
    std::string text = subject + " from the manifest host" + on + " cannot be read";
    if (*e.what()) text += std::string(": ") + e.what();
    return text;
  } catch (...) {
    // Any other kind has no reason of a manifest's to give: the status goes without one.
    return std::string();
  }
}

}  // namespace

WorkStatus ManifestExceptionStatus(const std::exception_ptr& exception, const std::string& subject,
                                   const std::string& host) {
  // A reason is set only when a subject is given and the status carries TransferStatusData;
  // Interrupted has no data and so gets none. Kinds ManifestReason does not know set an empty
  // reason.
  WorkStatus status = ClassifiedStatus(exception);
  if (!subject.empty()) {
    if (auto data = std::dynamic_pointer_cast<TransferStatusData>(status.data)) {
      data->SetReason(ManifestReason(exception, subject, host));
    }
  }
  return status;
}

bool IsManifestContentException(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const ManifestAbortedException&) {
    return false;
  } catch (const ManifestStreamException&) {
    return false;
  } catch (const ManifestException&) {
    return true;
  } catch (...) {
    // Any other kind says nothing of the manifest's content.
    return false;
  }
}

}  // namespace kiv
