// Forwarding of the service's operations, and the fixed answers for failed creation and unknown
// identifiers.
#include "kiv/engine/transfer_service.h"

#include "kiv/engine/constants.h"
#include "kiv/engine/engine_container.h"
#include "kiv/transfer/transfer.h"
#include "kiv/transfer/transfer_manager.h"
#include "kiv/transfer/transfer_params.h"

namespace kiv {

TransferService::TransferService(std::unique_ptr<EngineContainer> container, bool alternative)
    : container_(std::move(container)),
      behavior_(alternative ? &container_->GetAlternativeBehavior() : &container_->GetBehavior()) {}

TransferService::~TransferService() = default;

TransferStatus TransferService::FailedCreationStatus() {
  TransferStatus status;
  status.transferId.clear();
  status.partnerId = Unspecified;
  status.packageId = Unspecified;
  status.versionId = Unspecified;
  status.destPath = Unspecified;
  status.state = TransferState::Unknown;
  status.error = TransferError::InternalError;
  status.retryable = false;
  status.secondsRemaining = -1;
  return status;
}

TransferStatus TransferService::UnknownTransferStatus(const std::string& transferId) {
  TransferStatus status;
  status.transferId = transferId;
  status.partnerId = Unspecified;
  status.packageId = Unspecified;
  status.versionId = Unspecified;
  status.destPath.clear();
  status.state = TransferState::Unknown;
  status.error = TransferError::None;
  status.retryable = false;
  status.secondsRemaining = -1;
  return status;
}

std::shared_ptr<Transfer> TransferService::Find(const std::string& transferId) {
  return container_->GetTransferManager().Get(transferId, *behavior_);
}

TransferStatus TransferService::CreateTransfer(const std::string& partnerId,
                                               const std::string& packageId) {
  return CreateTransfer(partnerId, packageId, Unspecified);
}

TransferStatus TransferService::CreateTransfer(const std::string& partnerId,
                                               const std::string& packageId,
                                               const std::string& versionId) {
  TransferParams params;
  params.partnerId = partnerId;
  params.packageId = packageId;
  params.versionId = versionId;
  std::shared_ptr<Transfer> transfer;
  try {
    transfer = container_->GetTransferManager().Create(params, *behavior_);
  } catch (const std::exception&) {
    // A transfer that cannot be made (out of memory, say) is the failed-creation answer, not an
    // exception through the facade.
    transfer.reset();
  }
  if (!transfer) return FailedCreationStatus();
  return transfer->Initialize();
}

bool TransferService::CanTransferTo(const std::string& transferId, const std::string& destPath) {
  auto transfer = Find(transferId);
  return transfer && transfer->CanTransferTo(destPath);
}

TransferStatus TransferService::StartTransfer(const std::string& transferId) {
  return StartTransfer(transferId, Unspecified);
}

TransferStatus TransferService::StartTransfer(const std::string& transferId,
                                              const std::string& destPath) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Start(destPath) : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::GetTransferStatus(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->GetStatus() : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::PauseTransfer(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Pause() : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::ResumeTransfer(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Resume() : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::RetryTransfer(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Retry() : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::SuspendTransfer(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Suspend() : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::RestoreTransfer(const std::string& transferId) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Restore() : UnknownTransferStatus(transferId);
}

TransferStatus TransferService::CancelTransfer(const std::string& transferId, bool deleteFiles) {
  auto transfer = Find(transferId);
  return transfer ? transfer->Cancel(deleteFiles) : UnknownTransferStatus(transferId);
}

TransferBehavior TransferService::GetBehavior() const { return *behavior_; }

}  // namespace kiv
