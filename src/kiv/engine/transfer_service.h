// The facade through which applications talk to the engine: owns the container and forwards each
// operation to the transfer an identifier names. Callable from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/space_check.h"
#include "kiv/transfer/transfer_contract.h"

namespace kiv {

class EngineContainer;
class Transfer;
struct StoredTransferEntry;

class TransferService : public TransferContract {
 public:
  // Takes ownership of the container. alternative chooses the container's second behaviour:
  // transfers without records and without analytics (verification of an existing copy).
  explicit TransferService(std::unique_ptr<EngineContainer> container, bool alternative = false);
  ~TransferService() override;
  TransferService(const TransferService&) = delete;
  TransferService& operator=(const TransferService&) = delete;

  TransferStatus CreateTransfer(const std::string& partnerId,
                                const std::string& packageId) override;
  TransferStatus CreateTransfer(const std::string& partnerId, const std::string& packageId,
                                const std::string& versionId) override;
  bool CanTransferTo(const std::string& transferId, const std::string& destPath) override;
  TransferStatus StartTransfer(const std::string& transferId) override;
  TransferStatus StartTransfer(const std::string& transferId, const std::string& destPath) override;
  TransferStatus GetTransferStatus(const std::string& transferId) override;
  TransferStatus PauseTransfer(const std::string& transferId) override;
  TransferStatus ResumeTransfer(const std::string& transferId) override;
  TransferStatus RetryTransfer(const std::string& transferId) override;
  // Answers the bytes the suspended run verified, of the package's size, and notes them in the
  // sidecar of a stored transfer for listings (see NoteStoredStatus).
  TransferStatus SuspendTransfer(const std::string& transferId) override;
  TransferStatus RestoreTransfer(const std::string& transferId) override;
  TransferStatus CancelTransfer(const std::string& transferId, bool deleteFiles) override;

  // What CanTransferTo answers, with its figures: the new space the package takes in destPath
  // (what is in place there already counts) and the space available on its volume. Not enough,
  // all zero, for an identifier that names no transfer or one that is not Initialized.
  SpaceCheck CheckSpace(const std::string& transferId, const std::string& destPath);

  // Forgets a stored transfer: removes its record, its sidecar, the journal of its files and the
  // note an earlier client kept in "<id>.progress", answering whether a record was found and
  // removed. With deleteFiles, first removes exactly the files of the journal that still are the
  // files the transfer wrote (same device and inode), resolved beneath the destination without
  // following links, with the folders they leave empty; a file replaced or renamed since stays.
  // No network. A transfer that is live and has not ended (it may still open files) is refused.
  // failure, when given, says why the answer is false.
  // A record that is there but cannot be used (unreadable, or naming another transfer) goes with
  // its sidecar and journal, while the files stay, as the destination is only in the record;
  // failure then says so after true as well.
  bool RemoveStoredTransfer(const std::string& transferId, bool deleteFiles,
                            std::string* failure = nullptr);

  // Every record of the service's records folder, as ListStoredTransfers (stored_transfers.h)
  // reads them; the engine's transfers are not looked at. False with failure when the folder
  // cannot be listed.
  bool ListStoredTransfers(std::vector<StoredTransferEntry>& entries, std::string& failure);
  // The destination the usable record of transferId names; empty when there is none.
  std::string StoredDestination(const std::string& transferId);
  // Notes in the sidecar of a stored transfer where it stands (state, error, retryable, verified
  // and total bytes, the time), for listings: what a client does with a transfer it keeps and
  // leaves, waiting on a retryable error or kept once over; SuspendTransfer notes itself (the
  // engine's shutdown suspends its live transfers without a note, leaving this one). True once
  // noted (a note that says the same already stays); false without a usable record, with failure
  // empty when there is no record and otherwise saying why.
  bool NoteStoredStatus(const std::string& transferId, const TransferStatus& status,
                        std::string* failure = nullptr);

  // The transfer's download nodes with what each delivered (requests, errors, bytes, speed), as
  // a JSON array; "[]" before its node list is known or for an unknown transfer.
  std::string GetNodesJson(const std::string& transferId);
  // The number of files of the transfer's package; 0 before its manifest is known.
  uint64_t GetFileCount(const std::string& transferId);

  // A copy of the behaviour the service's transfers get.
  TransferBehavior GetBehavior() const;

  // What CreateTransfer answers when no transfer could be made.
  static TransferStatus FailedCreationStatus();
  // What every operation answers for an identifier that names no transfer.
  static TransferStatus UnknownTransferStatus(const std::string& transferId);

 private:
  std::shared_ptr<Transfer> Find(const std::string& transferId);
  // The folder of the records, journals and sidecars; empty when there is none.
  std::filesystem::path RecordsFolder() const;

  std::unique_ptr<EngineContainer> container_;
  const TransferBehavior* behavior_;
};

}  // namespace kiv
