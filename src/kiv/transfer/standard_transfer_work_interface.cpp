// Forwarding of the works' reports to the transfer, and the run's read operations.
#include "kiv/transfer/standard_transfer_work_interface.h"

#include <set>

#include "kiv/http/session.h"
#include "kiv/manifest/geolocation_manifest.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/transfer/standard_transfer.h"
#include "kiv/transfer/standard_transfer_data.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/transfer/transfer_status_impl.h"
#include "kiv/work/work_status.h"

namespace kiv {

// Each of the five callback members wraps a lambda that calls one Forward method on this object.
// Because the callbacks are members, the pointers handed out by the Get...Callback methods stay
// valid for as long as the interface lives, and copying is deleted so that the captured this never
// goes stale.
StandardTransferWorkInterface::StandardTransferWorkInterface(
    StandardTransfer* transfer, std::shared_ptr<std::recursive_mutex> transferLock,
    std::shared_ptr<StandardTransferData> data)
    : transfer_(transfer),
      transferLock_(std::move(transferLock)),
      data_(std::move(data)),
      workCompleteCallback_([this](const auto& w, const auto& s) { ForwardWorkComplete(w, s); }),
      packageCallback_([this](const auto& w, const auto& s) { ForwardPackage(w, s); }),
      nodeListCallback_([this](const auto& w, const auto& s) { ForwardNodeList(w, s); }),
      geolocationCallback_([this](const auto& w, const auto& s) { ForwardGeolocation(w, s); }),
      initializeCallback_([this](const auto& w, const auto& s) { ForwardInitialize(w, s); }) {}

StandardTransferWorkInterface::~StandardTransferWorkInterface() = default;

TransferParams StandardTransferWorkInterface::GetParams() {
  // Copies the params under the transfer's lock, so the caller gets a consistent snapshot.
  // GetParamsRef, by contrast, hands out a reference without taking any lock.
  std::lock_guard lock(*transferLock_);
  return data_->params;
}

const TransferParams& StandardTransferWorkInterface::GetParamsRef() { return data_->params; }

const TransferBehavior& StandardTransferWorkInterface::GetBehavior() { return data_->behavior; }

std::shared_ptr<PackageManifest> StandardTransferWorkInterface::GetPackage() {
  return data_->package;
}

std::shared_ptr<const trust::Statement> StandardTransferWorkInterface::GetPackageStatement() {
  return data_->packageStatement;
}

std::shared_ptr<NodeListManifest> StandardTransferWorkInterface::GetNodeList() {
  return data_->nodeList;
}

std::shared_ptr<GeolocationManifest> StandardTransferWorkInterface::GetGeolocation() {
  return data_->geolocation;
}

std::shared_ptr<TransferProgressUpdater> StandardTransferWorkInterface::GetProgressUpdater() {
  // Uses the aliasing constructor: the result points at the status but shares ownership of the
  // whole run data. The status therefore stays alive for as long as any holder of the updater,
  // even after the transfer has gone.
  return std::shared_ptr<TransferProgressUpdater>(data_, data_->status.get());
}

std::shared_ptr<http::Session> StandardTransferWorkInterface::GetSession() {
  // The session is guarded by its own mutex, not the transfer's lock, so getting or setting it
  // never waits on the transfer's handlers.
  std::lock_guard lock(sessionLock_);
  return data_->session;
}

void StandardTransferWorkInterface::SetSession(std::shared_ptr<http::Session> session) {
  std::lock_guard lock(sessionLock_);
  data_->session = std::move(session);
}

void StandardTransferWorkInterface::RegisterFile(const std::string& path) {
  StandardTransfer::Lock lock(*transferLock_);
  // Once the interface is disabled, a late registration is dropped silently.
  if (enabled_) transfer_->RegisterFile(lock, path);
}

bool StandardTransferWorkInterface::RegisterOpenedFile(const std::string& path,
                                                       const file::FileIdentity& identity,
                                                       bool owned) {
  StandardTransfer::Lock lock(*transferLock_);
  // When disabled, this answers true without touching the transfer, so the caller goes on as if
  // the file had been registered.
  return !enabled_ || transfer_->RegisterOpenedFile(lock, path, identity, owned);
}

std::string StandardTransferWorkInterface::RecordJournal(const JournalEntry& entry) {
  StandardTransfer::Lock lock(*transferLock_);
  // An old run's late work must not start a step in the destination.
  if (!enabled_) return "the transfer run has ended";
  return transfer_->RecordJournal(lock, entry);
}

std::vector<std::pair<std::string, std::string>> StandardTransferWorkInterface::GetStagedFiles() {
  StandardTransfer::Lock lock(*transferLock_);
  std::vector<std::pair<std::string, std::string>> staged;
  std::set<std::string> seen;
  // Walks the journal in order and keeps the first entry for each staged path. For example,
  // Staged(a, t1), Staged(b, t1) and Staged(a, t2) give [(a, t1), (a, t2)]. The entries are
  // deduplicated by staged path, not by destination path.
  for (const JournalEntry& entry : data_->journal) {
    if (entry.kind == JournalKind::Staged && seen.insert(entry.stagedPath).second) {
      staged.emplace_back(entry.path, entry.stagedPath);
    }
  }
  return staged;
}

void StandardTransferWorkInterface::OnCommitted() {
  StandardTransfer::Lock lock(*transferLock_);
  if (enabled_) transfer_->OnCommitted(lock);
}

void StandardTransferWorkInterface::NoteProgramCheck(const std::string& path, bool program) {
  StandardTransfer::Lock lock(*transferLock_);
  if (!enabled_) return;
  // The latest check wins. For example, path p noted false and then true is no longer in
  // notPrograms.
  if (program) {
    data_->notPrograms.erase(path);
  } else {
    data_->notPrograms.insert(path);
  }
}

bool StandardTransferWorkInterface::IsCheckedNotProgram(const std::string& path) {
  StandardTransfer::Lock lock(*transferLock_);
  // When disabled, this answers false, as if the path had never been checked.
  return enabled_ && data_->notPrograms.count(path) != 0;
}

void StandardTransferWorkInterface::OnWorkflowRetryableError(
    const std::shared_ptr<Workflow>& workflow, const std::shared_ptr<Work>& work,
    const WorkStatus& status) {
  StandardTransfer::Lock lock(*transferLock_);
  // The retryable error reaches the transfer only while this run is enabled.
  if (enabled_) transfer_->OnWorkflowRetryableError(lock, workflow, work, status);
}

void StandardTransferWorkInterface::ForwardWorkComplete(const std::shared_ptr<Work>& work,
                                                        const WorkStatus& status) {
  // The lock is taken before enabled_ is read. Disable runs under this same lock, so after it
  // returns no forwarder can reach the transfer, and a forwarder that is already inside finishes
  // first. The mutex is recursive, so a thread that already holds it can enter.
  StandardTransfer::Lock lock(*transferLock_);
  if (enabled_) transfer_->OnWorkComplete(lock, work, status);
}

void StandardTransferWorkInterface::ForwardPackage(const std::shared_ptr<Work>& work,
                                                   const WorkStatus& status) {
  StandardTransfer::Lock lock(*transferLock_);
  if (enabled_) transfer_->OnPackageAcquire(lock, work, status);
}

void StandardTransferWorkInterface::ForwardNodeList(const std::shared_ptr<Work>& work,
                                                    const WorkStatus& status) {
  StandardTransfer::Lock lock(*transferLock_);
  if (enabled_) transfer_->OnNodeListAcquire(lock, work, status);
}

void StandardTransferWorkInterface::ForwardGeolocation(const std::shared_ptr<Work>& work,
                                                       const WorkStatus& status) {
  StandardTransfer::Lock lock(*transferLock_);
  if (enabled_) transfer_->OnGeolocation(lock, work, status);
}

void StandardTransferWorkInterface::ForwardInitialize(const std::shared_ptr<Work>& work,
                                                      const WorkStatus& status) {
  StandardTransfer::Lock lock(*transferLock_);
  if (enabled_) transfer_->OnInitialize(lock, work, status);
}

}  // namespace kiv
