// A transfer that leaves a record of itself once it has started downloading, so that a later run
// of the engine can rebuild it; canceling it removes the record. Beside the record, a journal
// lists every file the transfer opened in its destination (TransferFileJournal), and a sidecar
// keeps the options it was started with (TransferSidecar).
#pragma once

#include <filesystem>
#include <mutex>

#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/standard_transfer.h"
#include "kiv/transfer/transfer_manifest.h"

namespace kiv {

class StoredTransfer : public StandardTransfer {
 public:
  // store is not owned and must outlive the transfer.
  StoredTransfer(const TransferParams& params, const TransferBehavior& behavior,
                 TransferWorkflowFactory* workflowFactory, ManifestStore<TransferManifest>* store,
                 MillisecondClock clock = nullptr);

  // Writes the sidecar and then the record when the start was announced, and takes both back
  // when a cancel came meanwhile (the cancel found nothing to remove yet). A restored transfer
  // starts again under the record and sidecar it was rebuilt from, which stay as they are.
  TransferStatus Start(const std::string& destPath) override;
  // Removes the record and its sidecar unless the cancel leaves the transfer Suspended without
  // error.
  TransferStatus Cancel(bool deleteFiles) override;
  // Suspend, noting in the sidecar where the suspended run stood (TransferStatusNote) when its
  // record stands; a note that cannot be written goes to the work log. What a client's suspension
  // does; the engine's shutdown suspends without a note, leaving the one the client kept.
  TransferStatus SuspendNoting();
  ~StoredTransfer() override;

  // The journal of this transfer's files, and its sidecar; empty without a records folder.
  std::filesystem::path JournalPath();
  std::filesystem::path SidecarPath();

 protected:
  // Appends the entry to the journal before its step happens; answers why it could not.
  std::string OnJournalEntry(const JournalEntry& entry) override;
  // The older stored transfers into the same destination lose their claims on its files: a
  // cancel of one of them must not delete the copy this one completed.
  void OnCommitted(Lock& lock) override;

 private:
  // Whether a record of this restored transfer is in the store already.
  bool RecordStands(const TransferParams& params);

  // Writes the sidecar of a fresh transfer; empty, or why it could not.
  std::string WriteSidecar(const TransferParams& params);
  // The folder of the records, journals and sidecars; empty when there is none.
  std::filesystem::path RecordsFolder();

  ManifestStore<TransferManifest>* const store_;
  // The version the transfer was created for ("?": the current one); params learn the real one.
  const std::string askedVersion_;
  // Set under the transfer's lock by a cancel that removes the record.
  bool recordCanceled_ = false;
  // The journal's path once found (under the transfer's lock).
  std::filesystem::path journalPath_;
  // The journal kept open for the appends of the run's files (-1 until the first); closed
  // before the journal is removed.
  std::mutex journalLock_;
  int journalFd_ = -1;
  void CloseJournal();
};

}  // namespace kiv
