// What the file, chunk and request tests share: a work interface over real engine parts (the
// Linux file system, libcurl requests, a pool of threads), manifests built in memory, a node
// chooser that always takes the first candidate, and a runner that drives one work tree with a
// real workflow to its end or to its retry-pending stop, within a time limit.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kiv/pipeline/commit_staged_files_work.h"
#include "kiv/pipeline/destination_plan.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/file/crc32.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/http/curl_request_factory.h"
#include "kiv/http/request.h"
#include "kiv/http/round_robin_session_factory.h"
#include "kiv/http/session.h"
#include "kiv/log/json_work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/manifest/standard_node_manifest.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_progress_updater.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/trust/signed_statement.h"
#include "kiv/work/asio_work_manager.h"
#include "kiv/work/standard_workflow.h"
#include "kiv/work/work.h"
#include "kiv/work/work_complete_callback.h"
#include "kiv/work/work_status.h"
#include "kiv/work/workflow_retryable_error_callback.h"

namespace kiv::pipeline_test {

// A deterministic byte pattern that is not periodic over short spans.
inline std::string Pattern(size_t n, uint32_t seed = 2463534242u) {
  std::string bytes(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

class CountingProgress : public TransferProgressUpdater {
 public:
  void AddProgressBytes(uint64_t bytes) override { progress += bytes; }
  void RemoveProgressBytes(uint64_t bytes) override { progress -= bytes; }
  void AddVerifiedBytes(uint64_t bytes) override { verified += bytes; }
  void AddDownloadedBytes(uint64_t bytes) override { downloaded += bytes; }
  std::atomic<uint64_t> progress{0};
  std::atomic<uint64_t> verified{0};
  std::atomic<uint64_t> downloaded{0};
};

// A file manifest whose checksums are those of the given content.
class TestFileManifest : public FileManifest {
 public:
  TestFileManifest(std::string path, uint32_t chunkSize, const std::string& content)
      : path_(std::move(path)), chunkSize_(chunkSize), size_(content.size()) {
    for (uint64_t at = 0; at < content.size(); at += chunkSize) {
      const size_t n = std::min<uint64_t>(chunkSize, content.size() - at);
      checksums_.push_back(file::Crc32(content.data() + at, n));
    }
  }
  void Load(const boost::property_tree::ptree&) override {}
  std::string GetPath() const override { return path_; }
  uint32_t GetChunkSize() const override { return chunkSize_; }
  uint64_t GetSize() const override { return size_; }
  const std::vector<uint32_t>& GetChecksums() const override { return checksums_; }

 private:
  std::string path_;
  uint32_t chunkSize_;
  uint64_t size_;
  std::vector<uint32_t> checksums_;
};

class TestPackage : public PackageManifest {
 public:
  TestPackage(std::string run, FileManifestList files) : run_(std::move(run)), files_(files) {
    for (const auto& f : files_) (f->GetPath() == run_ ? runFiles_ : otherFiles_).push_back(f);
  }
  void Load(const boost::property_tree::ptree&) override {}
  std::string GetId() const override { return "42"; }
  std::string GetName() const override { return "Test"; }
  std::string GetPartnerId() const override { return "P1"; }
  std::string GetVersionId() const override { return "7"; }
  bool IsActive() const override { return true; }
  const FileManifestList& GetFiles() const override { return files_; }
  const FileManifestList& GetRunFiles() const override { return runFiles_; }
  const FileManifestList& GetOtherFiles() const override { return otherFiles_; }
  std::string GetRun() const override { return run_; }
  std::shared_ptr<const FileManifest> GetRunFile() const override {
    return runFiles_.empty() ? nullptr : runFiles_.back();
  }
  bool IsCountryAllowed(const std::string&) const override { return true; }

 private:
  std::string run_;
  FileManifestList files_, runFiles_, otherFiles_;
};

class TestNodeList : public NodeListManifest {
 public:
  // Each host becomes a node with path "/packages/" and fresh statistics.
  explicit TestNodeList(const std::vector<std::string>& hosts) {
    int id = 0;
    for (const auto& host : hosts) {
      nodes_.push_back(std::make_shared<StandardNodeManifest>(
          "n" + std::to_string(id++), host, "/packages/", 1, std::make_shared<NodeStatistics>()));
    }
  }
  void Load(const boost::property_tree::ptree&) override {}
  const NodeManifestList& GetNodes() const override { return nodes_; }

 private:
  NodeManifestList nodes_;
};

// Always the first candidate, as a known host (adaptive limits): attempts then follow the node
// list's order, which makes the rotation visible. Counts what it is told, and keeps each
// result's host and state.
class FirstCandidateOptimizer : public TransferOptimizer {
 public:
  using TransferOptimizer::TransferOptimizer;
  void GetNode(NodeSelection& params) override {
    std::lock_guard lock(mutex_);
    if (params.candidates.empty()) {
      throw std::invalid_argument("TransferOptimizer::GetNode received empty nodelist");
    }
    SelectAdaptive(params, params.candidates.front());
  }
  // The states told for the host, in order.
  std::vector<http::State> ToldFor(const std::string& host) const {
    std::lock_guard lock(mutex_);
    std::vector<http::State> states;
    for (const auto& [h, state] : told_) {
      if (h == host) states.push_back(state);
    }
    return states;
  }
  std::atomic<int> reports{0};

 protected:
  // Called with mutex_ held.
  void RecordResult(const NodeSelection& params, const http::RequestResult& result) override {
    ++reports;
    told_.emplace_back(params.selectedNode->GetHost(), result.state);
  }

 private:
  std::vector<std::pair<std::string, http::State>> told_;
};

// The settings of the tests: short time-outs that cannot grow, so a stalled node costs about a
// second, and the retry minimums given by each test. The stall and lag cuts are off, so that a
// stalled node meets the time-outs however loaded the machine; a test of the cuts turns them on.
inline EngineSettings TestSettings() {
  EngineSettings s(2);
  s.adaptiveConnectTimeoutMin = s.adaptiveConnectTimeoutMax = 2;
  s.adaptiveLowSpeedTimeMin = s.adaptiveLowSpeedTimeMax = 1;
  s.requestStallSeconds = 0;
  s.lagFactor = 0;
  s.adaptiveMinTimeout = 10;
  s.parallelCapacity = 3;
  s.allowExecute = false;
  return s;
}

class FakeWorkInterface : public TransferWorkInterface {
 public:
  TransferParams GetParams() override { return params; }
  const TransferParams& GetParamsRef() override { return params; }
  const TransferBehavior& GetBehavior() override { return behavior; }
  std::shared_ptr<PackageManifest> GetPackage() override { return package; }
  std::shared_ptr<NodeListManifest> GetNodeList() override { return nodeList; }
  std::shared_ptr<GeolocationManifest> GetGeolocation() override { return nullptr; }
  std::shared_ptr<const trust::Statement> GetPackageStatement() override { return statement; }
  std::shared_ptr<TransferProgressUpdater> GetProgressUpdater() override { return progress; }
  std::shared_ptr<http::Session> GetSession() override { return session; }
  WorkCompleteCallback* GetWorkCompleteCallback() override { return nullptr; }
  WorkCompleteCallback* GetPackageCallback() override { return nullptr; }
  WorkCompleteCallback* GetNodeListCallback() override { return nullptr; }
  WorkCompleteCallback* GetGeolocationCallback() override { return nullptr; }
  WorkCompleteCallback* GetInitializeCallback() override { return nullptr; }
  WorkflowRetryableErrorCallback* GetRetryableErrorCallback() override { return nullptr; }
  // Keeps every step noted; with journalFailure set, refuses them as a full disk would.
  std::string RecordJournal(const JournalEntry& entry) override {
    std::lock_guard lock(mutex);
    if (!journalFailure.empty()) return journalFailure;
    journal.push_back(entry);
    return std::string();
  }
  std::vector<std::pair<std::string, std::string>> GetStagedFiles() override {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, std::string>> staged;
    for (const JournalEntry& entry : journal) {
      if (entry.kind == JournalKind::Staged) staged.emplace_back(entry.path, entry.stagedPath);
    }
    return staged;
  }
  void RegisterFile(const std::string& path) override {
    std::lock_guard lock(mutex);
    registered.push_back(path);
  }

  TransferParams params;
  TransferBehavior behavior;
  std::shared_ptr<PackageManifest> package;
  std::shared_ptr<NodeListManifest> nodeList;
  // A signed package's verified statement (its chunk digests); null for an unsigned one.
  std::shared_ptr<const trust::Statement> statement;
  std::shared_ptr<CountingProgress> progress = std::make_shared<CountingProgress>();
  std::shared_ptr<http::Session> session;
  std::mutex mutex;
  std::vector<std::string> registered;
  std::vector<JournalEntry> journal;
  std::string journalFailure;
};

// How a run ended: the root's status when it completed, or the status that stopped the
// workflow in its retry-pending state.
struct RunOutcome {
  bool completed = false;
  bool retryPending = false;
  WorkStatus status;
  std::shared_ptr<Work> reporter;  // the work whose status stopped the workflow
};

// Engine parts with the lifetime of one test. The pool is stopped before the parts it uses go.
class Engine {
 public:
  explicit Engine(EngineSettings settings = TestSettings())
      : optimizer(settings),
        log(std::make_unique<JsonWorkLogManager>(-1, logFolder.name, &filesystem)),
        pool(4, false) {
    wi = std::make_shared<FakeWorkInterface>();
    wi->params.transferId = "0123456789abcdef0123456789abcdef";
    wi->params.partnerId = "P1";
    wi->params.packageId = "42";
    wi->params.versionId = "7";
    wi->behavior.settings = settings;
    wi->behavior.filesystem = &filesystem;
    wi->behavior.requestFactory = &requestFactory;
    wi->behavior.sessionFactory = &sessionFactory;
    wi->behavior.optimizer = &optimizer;
    wi->behavior.logManager = log.get();
    wi->behavior.transferWorkManager = &pool;
    wi->session = sessionFactory.Create();
  }

  void SetDestination(const std::filesystem::path& folder) {
    wi->params.destPath = folder.string();
  }
  void SetNodes(const std::vector<std::string>& hosts) {
    wi->nodeList = std::make_shared<TestNodeList>(hosts);
  }
  const NodeManifestList& Nodes() const { return wi->nodeList->GetNodes(); }

  // Watches one run: the root's completion and the workflow's retry-pending stop.
  struct Observer : WorkCompleteCallback, WorkflowRetryableErrorCallback {
    void OnWorkComplete(const std::shared_ptr<Work>&, const WorkStatus& status) override {
      std::lock_guard lock(mutex);
      if (outcome.completed || outcome.retryPending) return;
      outcome.completed = true;
      outcome.status = status;
      changed.notify_all();
    }
    void OnWorkflowRetryableError(const std::shared_ptr<Workflow>&,
                                  const std::shared_ptr<Work>& work,
                                  const WorkStatus& status) override {
      std::lock_guard lock(mutex);
      if (outcome.completed || outcome.retryPending) return;
      outcome.retryPending = true;
      outcome.status = status;
      outcome.reporter = work;
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    RunOutcome outcome;
  };
  struct Running {
    std::shared_ptr<Workflow> workflow;
    std::shared_ptr<Observer> observer;
  };

  // Starts root on a new workflow of the pool.
  Running Start(const std::shared_ptr<Work>& root, uint32_t maxRunning = 4) {
    auto observer = std::make_shared<Observer>();
    observers_.push_back(observer);
    root->AddCompleteCallback(observer.get());
    auto workflow = StandardWorkflow::Create(root, &pool, maxRunning);
    workflow->AddRetryableErrorCallback(observer.get());
    workflows_.push_back(workflow);
    EXPECT_TRUE(workflow->Start());
    return Running{workflow, observer};
  }

  // Waits until the run completes or waits for a retry (at most 30 s; a hang fails the test),
  // then pauses the workflow so that nothing of it keeps running.
  RunOutcome Wait(const Running& running) {
    RunOutcome outcome;
    {
      std::unique_lock lock(running.observer->mutex);
      const bool ended = running.observer->changed.wait_for(lock, std::chrono::seconds(30), [&] {
        return running.observer->outcome.completed || running.observer->outcome.retryPending;
      });
      EXPECT_TRUE(ended) << "the work tree neither completed nor waited for a retry in 30 s";
      outcome = running.observer->outcome;
    }
    running.workflow->Pause();
    return outcome;
  }

  RunOutcome Run(const std::shared_ptr<Work>& root, uint32_t maxRunning = 4) {
    return Wait(Start(root, maxRunning));
  }

  // The package's commit, as its last works run it: every temporary file of wi->package renamed
  // over its final name.
  RunOutcome Commit() {
    return Run(std::make_shared<CommitStagedFilesWork>(wi, std::make_shared<DestinationPlan>()));
  }

  file::posix::FilesystemImpl filesystem;
  http::CurlRequestFactory requestFactory{nullptr};
  http::RoundRobinSessionFactory sessionFactory;
  FirstCandidateOptimizer optimizer;

 private:
  // The engine's own work log, writing everything: it describes every work on its own threads
  // while the tree runs on, as in the engine, so the sanitizer builds see those reads too. Its
  // folder (below the temporary folder) goes when the engine does.
  struct LogFolder {
    LogFolder() {
      if (std::getenv("TMPDIR") == nullptr) {
        ::setenv("TMPDIR", std::filesystem::temp_directory_path().c_str(), 0);
      }
    }
    ~LogFolder() {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / name, ec);
    }
    const std::string name = "kiv-chunk-logs-" + std::to_string(::getpid());
  } logFolder;

 public:
  std::unique_ptr<JsonWorkLogManager> log;
  std::shared_ptr<FakeWorkInterface> wi;

 private:
  std::vector<std::shared_ptr<void>> observers_;
  std::vector<std::shared_ptr<Workflow>> workflows_;

 public:
  // Declared last so that it stops (joining its threads) before everything above goes.
  AsioWorkManager pool;
};

}  // namespace kiv::pipeline_test
