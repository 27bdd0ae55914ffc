// Shared pieces of the transfer tests: small manifests, event managers that record what transfers
// report, scripted works with gates, a workflow factory over them, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/analytics/analytics_manager.h"
#include "kiv/analytics/json_form.h"
#include "kiv/analytics/track_event_work.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/manifest/geolocation_manifest.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/manifest/standard_node_manifest.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/geolocation_status_data.h"
#include "kiv/transfer/node_list_status_data.h"
#include "kiv/transfer/package_status_data.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_progress_updater.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/transfer/transfer_workflow_factory.h"
#include "kiv/work/asio_work_manager.h"
#include "kiv/work/sequential_work.h"
#include "kiv/work/simple_work.h"
#include "kiv/work/standard_workflow.h"
#include "kiv/work/work_error_data.h"

namespace kiv::test {

namespace fs = std::filesystem;

// Polls until the predicate holds; false after ten seconds (a hang becomes a failure).
inline bool WaitFor(const std::function<bool()>& predicate,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---- manifests ----

class FakeFile : public FileManifest {
 public:
  FakeFile(std::string path, uint64_t size) : path_(std::move(path)), size_(size) {}
  void Load(const boost::property_tree::ptree&) override {}
  std::string GetPath() const override { return path_; }
  uint32_t GetChunkSize() const override { return 1 << 20; }
  uint64_t GetSize() const override { return size_; }
  const std::vector<uint32_t>& GetChecksums() const override { return checksums_; }

 private:
  std::string path_;
  uint64_t size_;
  std::vector<uint32_t> checksums_;
};

class FakePackage : public PackageManifest {
 public:
  FakePackage(std::string partnerId, std::string id, std::string versionId,
              std::vector<std::pair<std::string, uint64_t>> files, std::string run = "bin/run")
      : partnerId_(std::move(partnerId)),
        id_(std::move(id)),
        versionId_(std::move(versionId)),
        run_(std::move(run)) {
    for (auto& [path, size] : files) files_.push_back(std::make_shared<FakeFile>(path, size));
  }
  void Load(const boost::property_tree::ptree&) override {}
  std::string GetId() const override { return id_; }
  std::string GetName() const override { return id_; }
  std::string GetPartnerId() const override { return partnerId_; }
  std::string GetVersionId() const override { return versionId_; }
  bool IsActive() const override { return true; }
  const FileManifestList& GetFiles() const override { return files_; }
  const FileManifestList& GetRunFiles() const override { return none_; }
  const FileManifestList& GetOtherFiles() const override { return files_; }
  std::string GetRun() const override { return run_; }
  std::shared_ptr<const FileManifest> GetRunFile() const override { return nullptr; }
  bool IsCountryAllowed(const std::string&) const override { return true; }

 private:
  std::string partnerId_, id_, versionId_, run_;
  FileManifestList files_, none_;
};

class FakeNodeList : public NodeListManifest {
 public:
  explicit FakeNodeList(const std::vector<std::string>& hosts) {
    for (const auto& host : hosts) {
      nodes_.push_back(std::make_shared<StandardNodeManifest>(host, host, "/packages/", 1,
                                                              std::make_shared<NodeStatistics>()));
    }
  }
  void Load(const boost::property_tree::ptree&) override {}
  const NodeManifestList& GetNodes() const override { return nodes_; }

 private:
  NodeManifestList nodes_;
};

class FakeGeolocation : public GeolocationManifest {
 public:
  void Load(const boost::property_tree::ptree&) override {}
  std::string GetIp() const override { return "127.0.0.1"; }
  std::string GetCountryCode() const override { return "DE"; }
  std::string GetCountryName() const override { return "Germany"; }
  std::string GetCountryCode3() const override { return "DEU"; }
  std::string GetContinentCode() const override { return "EU"; }
  std::string GetIsp() const override { return "test"; }
};

// ---- recording event managers ----

class RecordedWork : public TrackEventWork {
 public:
  using TrackEventWork::TrackEventWork;
  WorkStatus ExecuteTask() override { return WorkStatus(WorkResult::Success); }
  void Describe(boost::property_tree::ptree&) const override {}
};

struct Recorded {
  int32_t flags;
  boost::property_tree::ptree params;
  std::string json;
};

// Keeps every posted entry instead of running it.
class Recorder {
 public:
  void Add(int32_t flags, const boost::property_tree::ptree& params) {
    std::lock_guard lock(mutex_);
    entries_.push_back({flags, params, ToJson(params)});
  }
  std::vector<Recorded> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  // The "event" names of the entries, in posting order.
  std::vector<std::string> EventNames() {
    std::vector<std::string> names;
    for (const auto& e : Entries()) names.push_back(e.params.get<std::string>("event", ""));
    return names;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Recorded> entries_;
};

class RecordingLogManager : public WorkLogManager {
 public:
  RecordingLogManager() : WorkLogManager(-1, "logs", nullptr) {}
  std::shared_ptr<TrackEventWork> CreateEvent(int32_t flags) override {
    return std::make_shared<RecordedWork>(flags);
  }
  void PostEvent(std::shared_ptr<TrackEventWork> work) override {
    recorder.Add(work->GetFlags(), work->GetParams());
  }
  Recorder recorder;
};

class RecordingAnalyticsManager : public AnalyticsManager {
 public:
  RecordingAnalyticsManager() : AnalyticsManager(0) {}
  std::shared_ptr<TrackEventWork> CreateEvent(int32_t flags) override {
    return std::make_shared<RecordedWork>(flags);
  }
  void PostEvent(std::shared_ptr<TrackEventWork> work) override {
    recorder.Add(work->GetFlags(), work->GetParams());
  }
  Recorder recorder;
};

// ---- scripted works ----

// A gate that works wait at; Open lets every waiter through for good.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // True when open; false when interrupted or after ten seconds.
  bool Wait(const SimpleWork& work) {
    std::unique_lock lock(mutex_);
    ++arrivals_;
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return open_ || work.IsInterrupted(); }) &&
           open_ && !work.IsInterrupted();
  }
  void Wake() { changed_.notify_all(); }
  // How many times a work came to the gate.
  int Arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrivals_ = 0;
};

class ScriptedWork : public SimpleWork {
 public:
  using Task = std::function<WorkStatus(ScriptedWork&)>;
  ScriptedWork(std::string name, WorkCompleteCallback* callback, Task task, Gate* gate)
      : SimpleWork(callback), name_(std::move(name)), task_(std::move(task)), gate_(gate) {}
  WorkStatus ExecuteTask() override { return task_(*this); }
  void Interrupt() override {
    if (gate_) gate_->Wake();
  }
  void Describe(boost::property_tree::ptree& tree) const override { tree.put("name", name_); }

 private:
  std::string name_;
  Task task_;
  Gate* gate_;
};

// How each manifest work ends.
enum class ManifestOutcome {
  Good,
  // The package of another partner.
  ForeignPackage,
  // Success without the detail that carries the manifest.
  NoData,
  // The work reports to nobody, so the transfer never learns the manifest.
  Unobserved,
};

// How one attempt of the download work ends.
enum class DownloadOutcome {
  Success,         // every byte counted and verified
  SuccessShort,    // one byte short
  FailNetwork,     // Failure with a TransferErrorData(NetworkError)
  FatalGeofenced,  // FatalError with a GeolocationStatusData
  FailPlainData,   // Failure with a detail that is no transfer detail
  FailNone,        // Failure with a TransferErrorData(None)
  RetryNetwork,    // RetryableError with a TransferErrorData(NetworkError)
  RetryPlainData,  // RetryableError with a detail that is no transfer detail
  RetryNone,       // RetryableError with a TransferErrorData(None)
};

// What the scripted works of every run do; tests change it between steps.
struct Script {
  std::string partnerId = "partner-7";
  std::string packageId = "pkg-100";
  std::string versionId = "3.2.0";
  uint64_t fileSize = 1000;
  ManifestOutcome package = ManifestOutcome::Good;
  ManifestOutcome nodeList = ManifestOutcome::Good;
  ManifestOutcome geolocation = ManifestOutcome::Good;
  std::mutex mutex;
  std::deque<DownloadOutcome> downloads;  // one per attempt; Success when empty
  // A file the download creates and registers, relative to the destination (none when empty).
  std::string createdFile;
  Gate initGate;
  Gate downloadGate;
  std::atomic<int> downloadAttempts{0};

  DownloadOutcome NextDownload() {
    std::lock_guard lock(mutex);
    if (downloads.empty()) return DownloadOutcome::Success;
    const DownloadOutcome outcome = downloads.front();
    downloads.pop_front();
    return outcome;
  }
};

inline WorkStatus DownloadStatus(DownloadOutcome outcome) {
  switch (outcome) {
    case DownloadOutcome::Success:
    case DownloadOutcome::SuccessShort:
      return WorkStatus(WorkResult::Success);
    case DownloadOutcome::FailNetwork:
      return WorkStatus(WorkResult::Failure,
                        MakeTransferErrorData(TransferError::NetworkError, "network down"));
    case DownloadOutcome::FatalGeofenced:
      return WorkStatus(WorkResult::FatalError, std::make_shared<GeolocationStatusData>(
                                                    std::make_shared<FakeGeolocation>()));
    case DownloadOutcome::FailPlainData:
      return WorkStatus(WorkResult::Failure, std::make_shared<WorkErrorData>("plain"));
    case DownloadOutcome::FailNone:
      return WorkStatus(WorkResult::Failure, MakeTransferErrorData(TransferError::None, "none"));
    case DownloadOutcome::RetryNetwork:
      return WorkStatus(WorkResult::RetryableError,
                        MakeTransferErrorData(TransferError::NetworkError, "network down"));
    case DownloadOutcome::RetryPlainData:
      return WorkStatus(WorkResult::RetryableError, std::make_shared<WorkErrorData>("plain"));
    case DownloadOutcome::RetryNone:
      return WorkStatus(WorkResult::RetryableError,
                        MakeTransferErrorData(TransferError::None, "none"));
  }
  return WorkStatus(WorkResult::FatalError);
}

// Builds, for every run: root sequence [initialization sequence [package, node list,
// geolocation], download], with the transfer's observers where the real pipeline puts them.
class ScriptedWorkflowFactory : public TransferWorkflowFactory {
 public:
  ScriptedWorkflowFactory(Script* script, WorkManager* pool) : script_(script), pool_(pool) {}

  std::shared_ptr<Workflow> Create(const std::shared_ptr<TransferWorkInterface>& wi) override {
    Script* script = script_;
    auto root = std::make_shared<SequentialWork>(wi->GetWorkCompleteCallback());
    auto init = std::make_shared<SequentialWork>(wi->GetInitializeCallback());
    auto observer = [&](ManifestOutcome outcome, WorkCompleteCallback* callback) {
      return outcome == ManifestOutcome::Unobserved ? nullptr : callback;
    };
    init->AddChild(std::make_shared<ScriptedWork>(
        "package", observer(script->package, wi->GetPackageCallback()),
        [script](ScriptedWork& work) {
          if (!script->initGate.Wait(work)) return WorkStatus(WorkResult::Interrupted);
          if (script->package == ManifestOutcome::NoData) return WorkStatus(WorkResult::Success);
          const std::string partner =
              script->package == ManifestOutcome::ForeignPackage ? "other" : script->partnerId;
          auto package = std::make_shared<FakePackage>(
              partner, script->packageId, script->versionId,
              std::vector<std::pair<std::string, uint64_t>>{{"a/b.bin", script->fileSize}});
          return WorkStatus(WorkResult::Success, std::make_shared<PackageStatusData>(package));
        },
        &script->initGate));
    init->AddChild(std::make_shared<ScriptedWork>(
        "nodeList", observer(script->nodeList, wi->GetNodeListCallback()),
        [script](ScriptedWork&) {
          if (script->nodeList == ManifestOutcome::NoData) return WorkStatus(WorkResult::Success);
          return WorkStatus(WorkResult::Success,
                            std::make_shared<NodeListStatusData>(std::make_shared<FakeNodeList>(
                                std::vector<std::string>{"n1.example", "n2.example"})));
        },
        nullptr));
    init->AddChild(std::make_shared<ScriptedWork>(
        "geolocation", observer(script->geolocation, wi->GetGeolocationCallback()),
        [script](ScriptedWork&) {
          if (script->geolocation == ManifestOutcome::NoData) {
            return WorkStatus(WorkResult::Success);
          }
          return WorkStatus(WorkResult::Success, std::make_shared<GeolocationStatusData>(
                                                     std::make_shared<FakeGeolocation>()));
        },
        nullptr));
    root->AddChild(init);
    root->AddChild(std::make_shared<ScriptedWork>(
        "download", nullptr,
        [script, wi](ScriptedWork& work) {
          if (!script->downloadGate.Wait(work)) return WorkStatus(WorkResult::Interrupted);
          script->downloadAttempts++;
          const DownloadOutcome outcome = script->NextDownload();
          if (!script->createdFile.empty()) {
            const fs::path path = fs::path(wi->GetParamsRef().destPath) / script->createdFile;
            // As the engine does: the folder it is about to make goes into the journal first.
            if (!fs::exists(path.parent_path())) {
              JournalEntry folder;
              folder.kind = JournalKind::Folder;
              folder.path = fs::path(script->createdFile).parent_path().string();
              if (!folder.path.empty()) wi->RecordJournal(folder);
            }
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "data";
            wi->RegisterFile(script->createdFile);
          }
          if (outcome == DownloadOutcome::Success || outcome == DownloadOutcome::SuccessShort) {
            const uint64_t bytes =
                script->fileSize - (outcome == DownloadOutcome::SuccessShort ? 1 : 0);
            auto updater = wi->GetProgressUpdater();
            updater->AddDownloadedBytes(bytes);
            updater->AddProgressBytes(bytes);
            updater->AddVerifiedBytes(bytes);
          }
          return DownloadStatus(outcome);
        },
        &script->downloadGate));
    auto workflow = StandardWorkflow::Create(root, pool_, 4);
    {
      std::lock_guard lock(mutex_);
      last_ = workflow;
    }
    return workflow;
  }

  std::shared_ptr<Workflow> Last() {
    std::lock_guard lock(mutex_);
    return last_.lock();
  }

 private:
  Script* script_;
  WorkManager* pool_;
  std::mutex mutex_;
  std::weak_ptr<Workflow> last_;
};

// A file system whose temporary folder is a test's own folder.
class TestFilesystem : public file::posix::FilesystemImpl {
 public:
  explicit TestFilesystem(fs::path temp) : temp_(std::move(temp)) {}
  Path TempFolder() override { return temp_; }

 private:
  fs::path temp_;
};

// A fresh folder below the system's temporary folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("kiv-transfer-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Pools, event managers and file system wired into a behavior, as the engine container does.
struct Engine {
  Engine()
      : filesystem(scratch.Path() / "tmp"),
        transferPool(std::make_unique<AsioWorkManager>(4, false)),
        controlPool(std::make_unique<AsioWorkManager>(1, true)),
        factory(&script, transferPool.get()) {
    fs::create_directories(scratch.Path() / "tmp");
    behavior.filesystem = &filesystem;
    behavior.analyticsManager = &analytics;
    behavior.logManager = &log;
    behavior.controlWorkManager = controlPool.get();
    behavior.transferWorkManager = transferPool.get();
  }
  ~Engine() {
    // Pools go first, while the transfers and the script they use still exist.
    transferPool.reset();
    controlPool.reset();
  }
  std::string Dest() const { return (scratch.Path() / "dest").string(); }

  ScratchFolder scratch;
  TestFilesystem filesystem;
  RecordingLogManager log;
  RecordingAnalyticsManager analytics;
  Script script;
  std::unique_ptr<AsioWorkManager> transferPool;
  std::unique_ptr<AsioWorkManager> controlPool;
  ScriptedWorkflowFactory factory;
  TransferBehavior behavior;
};

}  // namespace kiv::test
