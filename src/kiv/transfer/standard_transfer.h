// The transfer state machine: owns the run data and the workflow, and is the only place where a
// transfer's state changes. Works report through the run's work interface; events fire after the
// lock is released, so no observer ever runs under it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "kiv/file/shared_file.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/millisecond_clock.h"
#include "kiv/transfer/transfer.h"
#include "kiv/transfer/transfer_params.h"

namespace kiv {

struct JournalEntry;
class StandardTransferData;
class StandardTransferWorkInterface;
class TransferWorkflowFactory;
class Work;
class Workflow;
struct WorkStatus;

class StandardTransfer : public Transfer {
 public:
  using Lock = std::unique_lock<std::recursive_mutex>;

  // workflowFactory is not owned and must outlive the transfer. A transfer whose params say
  // restored starts Suspended. clock drives the speed and estimate of every run (tests).
  StandardTransfer(const TransferParams& params, const TransferBehavior& behavior,
                   TransferWorkflowFactory* workflowFactory, MillisecondClock clock = nullptr);
  // Disables the current work interface, so works still running reach nothing.
  ~StandardTransfer() override;

  TransferStatus Initialize() override;
  TransferStatus Start(const std::string& destPath) override;
  bool CanTransferTo(const std::string& destPath) override;
  SpaceCheck CheckSpace(const std::string& destPath) override;
  bool IsSuperset(const std::string& destPath, bool ignoreHidden) override;
  bool IsSubset(const std::string& destPath, bool confirmSize) override;
  TransferStatus GetStatus() override;
  TransferStatus Cancel(bool deleteFiles) override;
  TransferStatus Pause() override;
  TransferStatus Resume() override;
  TransferStatus Retry() override;
  TransferStatus Suspend() override;
  TransferStatus Restore() override;
  std::shared_ptr<TransferWorkInterface> GetWorkInterface() override;
  std::string GetNodesJson() override;
  uint64_t GetFileCount() override;

 protected:
  friend class StandardTransferWorkInterface;

  // The locked forms: called with the lock held; an operation that fires an event takes the
  // snapshot, releases the lock, fires and returns that snapshot (the lock is then no longer
  // owned by the holder). A failed precondition returns the current snapshot, lock still held.
  virtual TransferStatus InitializeLocked(Lock& lock);
  virtual TransferStatus StartLocked(Lock& lock, const std::string& destPath);
  virtual TransferStatus GetStatusLocked(Lock& lock);
  virtual TransferStatus CancelLocked(Lock& lock, bool deleteFiles);
  virtual TransferStatus PauseLocked(Lock& lock);
  virtual TransferStatus ResumeLocked(Lock& lock);
  virtual TransferStatus RetryLocked(Lock& lock);
  virtual TransferStatus SuspendLocked(Lock& lock);
  virtual TransferStatus RestoreLocked(Lock& lock);
  // Reached only through the work interface, which holds the lock.
  virtual void OnWorkComplete(Lock& lock, const std::shared_ptr<Work>& work,
                              const WorkStatus& status);
  virtual void OnPackageAcquire(Lock& lock, const std::shared_ptr<Work>& work,
                                const WorkStatus& status);
  virtual void OnNodeListAcquire(Lock& lock, const std::shared_ptr<Work>& work,
                                 const WorkStatus& status);
  virtual void OnGeolocation(Lock& lock, const std::shared_ptr<Work>& work,
                             const WorkStatus& status);
  virtual void OnInitialize(Lock& lock, const std::shared_ptr<Work>& work,
                            const WorkStatus& status);
  virtual void OnWorkflowRetryableError(Lock& lock, const std::shared_ptr<Workflow>& workflow,
                                        const std::shared_ptr<Work>& work,
                                        const WorkStatus& status);
  virtual void RegisterFile(Lock& lock, const std::string& path);
  // False when the run already opened that file under another path; see the work interface.
  virtual bool RegisterOpenedFile(Lock& lock, const std::string& path,
                                  const file::FileIdentity& identity, bool owned);
  // Keeps entry in the run's journal; see the work interface.
  std::string RecordJournal(Lock& lock, const JournalEntry& entry);
  // An entry of the run's journal (under the lock): stored transfers append it to their journal
  // file and answer why they could not, or empty.
  virtual std::string OnJournalEntry(const JournalEntry& entry);
  // The run committed its files into the destination (under the lock).
  virtual void OnCommitted(Lock& lock);

  // Helpers, all under the lock.
  void NewRun(const TransferParams& params, const TransferBehavior& behavior);
  void EnsureWorkflow();
  // Drops the workflow on the control pool, off the caller's thread and lock.
  void ReleaseWorkflow();
  void SetEndState(TransferState state);
  // A guard failure: ends the transfer with the error, aborts the workflow and fires the fatal
  // error event, the last two without the lock.
  // reason is the status's errorReason for the client (none by default).
  void Fail(Lock& lock, const std::string& message,
            TransferError error = TransferError::InternalError,
            const std::string& reason = std::string());
  bool IsComplete() const;
  bool IsEndedLocked() const;
  bool CheckDestination(const std::string& destPath) const;
  void DeleteRegisteredFiles();

  Lock Acquire() { return Lock(*lock_); }
  const std::shared_ptr<StandardTransferData>& GetData() const { return data_; }

 private:
  const std::shared_ptr<std::recursive_mutex> lock_;
  TransferWorkflowFactory* const workflowFactory_;
  const MillisecondClock clock_;
  std::shared_ptr<StandardTransferData> data_;
  std::shared_ptr<StandardTransferWorkInterface> workInterface_;
  std::shared_ptr<Workflow> workflow_;
};

}  // namespace kiv
