// The facade through which applications talk to the engine: owns the container and forwards each
// operation to the transfer an identifier names. Callable from any thread.
#pragma once

#include <memory>
#include <string>

#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/space_check.h"
#include "kiv/transfer/transfer_contract.h"

namespace kiv {

class EngineContainer;
class Transfer;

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
  TransferStatus SuspendTransfer(const std::string& transferId) override;
  TransferStatus RestoreTransfer(const std::string& transferId) override;
  TransferStatus CancelTransfer(const std::string& transferId, bool deleteFiles) override;

  // What CanTransferTo answers, with its figures: the new space the package takes in destPath
  // (what is in place there already counts) and the space available on its volume. Not enough,
  // all zero, for an identifier that names no transfer or one that is not Initialized.
  SpaceCheck CheckSpace(const std::string& transferId, const std::string& destPath);

  // Forgets a stored transfer: removes its record, its sidecar and the journal of its files,
  // answering whether a record was found and removed. With deleteFiles, first removes exactly the
  // files of the journal that still are the files the transfer wrote (same device and inode),
  // resolved beneath the destination without following links, with the folders they leave empty;
  // a file replaced or renamed since stays. No network. A transfer that is live and has not ended
  // (it may still open files) is refused. failure, when given, says why the answer is false.
  // A record that is there but cannot be used (unreadable, or naming another transfer) goes with
  // its sidecar and journal, while the files stay, as the destination is only in the record;
  // failure then says so after true as well.
  bool RemoveStoredTransfer(const std::string& transferId, bool deleteFiles,
                            std::string* failure = nullptr);

  // A copy of the behaviour the service's transfers get.
  TransferBehavior GetBehavior() const;

  // What CreateTransfer answers when no transfer could be made.
  static TransferStatus FailedCreationStatus();
  // What every operation answers for an identifier that names no transfer.
  static TransferStatus UnknownTransferStatus(const std::string& transferId);

 private:
  std::shared_ptr<Transfer> Find(const std::string& transferId);

  std::unique_ptr<EngineContainer> container_;
  const TransferBehavior* behavior_;
};

}  // namespace kiv
