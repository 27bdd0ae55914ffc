// The work interface of one transfer run: it forwards the works' reports to the transfer's
// handlers under the transfer's lock, until the transfer starts a new run and disables it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/work_complete_callback.h"
#include "kiv/work/workflow_retryable_error_callback.h"

namespace kiv {

class StandardTransfer;
class StandardTransferData;

class StandardTransferWorkInterface : public TransferWorkInterface,
                                      public WorkflowRetryableErrorCallback {
 public:
  // An observer that calls one forwarder of the interface.
  class InternalCallback : public WorkCompleteCallback {
   public:
    using Function = std::function<void(const std::shared_ptr<Work>&, const WorkStatus&)>;
    explicit InternalCallback(Function function) : function_(std::move(function)) {}
    InternalCallback(const InternalCallback&) = delete;
    InternalCallback& operator=(const InternalCallback&) = delete;

    void OnWorkComplete(const std::shared_ptr<Work>& work, const WorkStatus& status) override {
      function_(work, status);
    }

   private:
    Function function_;
  };

  // transferLock is the transfer's own lock, shared so that a report arriving after the
  // transfer is gone still finds it (and, the interface being disabled then, reaches nothing).
  StandardTransferWorkInterface(StandardTransfer* transfer,
                                std::shared_ptr<std::recursive_mutex> transferLock,
                                std::shared_ptr<StandardTransferData> data);
  StandardTransferWorkInterface(const StandardTransferWorkInterface&) = delete;
  StandardTransferWorkInterface& operator=(const StandardTransferWorkInterface&) = delete;
  ~StandardTransferWorkInterface() override;

  TransferParams GetParams() override;
  const TransferParams& GetParamsRef() override;
  const TransferBehavior& GetBehavior() override;
  std::shared_ptr<PackageManifest> GetPackage() override;
  std::shared_ptr<NodeListManifest> GetNodeList() override;
  std::shared_ptr<GeolocationManifest> GetGeolocation() override;
  std::shared_ptr<const trust::Statement> GetPackageStatement() override;
  // Shares ownership of the run data, so the counters outlive nothing they point at.
  std::shared_ptr<TransferProgressUpdater> GetProgressUpdater() override;
  std::shared_ptr<http::Session> GetSession() override;
  WorkCompleteCallback* GetWorkCompleteCallback() override { return &workCompleteCallback_; }
  WorkCompleteCallback* GetPackageCallback() override { return &packageCallback_; }
  WorkCompleteCallback* GetNodeListCallback() override { return &nodeListCallback_; }
  WorkCompleteCallback* GetGeolocationCallback() override { return &geolocationCallback_; }
  WorkCompleteCallback* GetInitializeCallback() override { return &initializeCallback_; }
  WorkflowRetryableErrorCallback* GetRetryableErrorCallback() override { return this; }
  void RegisterFile(const std::string& path) override;
  bool RegisterOpenedFile(const std::string& path, const file::FileIdentity& identity,
                          bool owned) override;
  std::string RecordJournal(const JournalEntry& entry) override;
  void OnCommitted() override;
  std::vector<std::pair<std::string, std::string>> GetStagedFiles() override;
  void NoteProgramCheck(const std::string& path, bool program) override;
  bool IsCheckedNotProgram(const std::string& path) override;

  void OnWorkflowRetryableError(const std::shared_ptr<Workflow>& workflow,
                                const std::shared_ptr<Work>& work,
                                const WorkStatus& status) override;

  void SetSession(std::shared_ptr<http::Session> session);
  // For good; called by the transfer under its lock when the next run begins or it goes away.
  void Disable() { enabled_ = false; }
  bool IsEnabled() const { return enabled_; }
  const std::shared_ptr<StandardTransferData>& GetData() const { return data_; }

 private:
  void ForwardWorkComplete(const std::shared_ptr<Work>& work, const WorkStatus& status);
  void ForwardPackage(const std::shared_ptr<Work>& work, const WorkStatus& status);
  void ForwardNodeList(const std::shared_ptr<Work>& work, const WorkStatus& status);
  void ForwardGeolocation(const std::shared_ptr<Work>& work, const WorkStatus& status);
  void ForwardInitialize(const std::shared_ptr<Work>& work, const WorkStatus& status);

  StandardTransfer* const transfer_;
  const std::shared_ptr<std::recursive_mutex> transferLock_;
  const std::shared_ptr<StandardTransferData> data_;
  std::mutex sessionLock_;
  // Written and read only under the transfer's lock.
  bool enabled_ = true;
  InternalCallback workCompleteCallback_;
  InternalCallback packageCallback_;
  InternalCallback nodeListCallback_;
  InternalCallback geolocationCallback_;
  InternalCallback initializeCallback_;
};

}  // namespace kiv
