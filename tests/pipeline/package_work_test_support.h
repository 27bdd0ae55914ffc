// A stand-in for a transfer run, for tests of the package works: it answers the work interface
// from plain fields and records what the works report to the transfer's observers.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/manifest/geolocation_manifest.h"
#include "kiv/manifest/manifest_text_parser.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/manifest/standard_package_manifest.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_progress_updater.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/work/work.h"
#include "kiv/work/work_complete_callback.h"
#include "kiv/work/work_status.h"
#include "kiv/work/workflow_retryable_error_callback.h"

namespace kiv::test {

// Keeps each completed work and its status in the order they report, under a mutex so that several
// works can report at once; holding the shared pointers keeps the works alive as long as the
// recorder.
class RecordingCallback : public WorkCompleteCallback {
 public:
  void OnWorkComplete(const std::shared_ptr<Work>& work, const WorkStatus& status) override {
    std::lock_guard guard(mutex_);
    works_.push_back(work);
    statuses_.push_back(status);
  }
  // Returns a copy taken under the lock, so a test can read it while works still report.
  std::vector<WorkStatus> Statuses() const {
    std::lock_guard guard(mutex_);
    return statuses_;
  }

 private:
  // Mutable so that the const Statuses can lock it.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Work>> works_;
  std::vector<WorkStatus> statuses_;
};

// The default progress updater of the fake: every byte count is dropped.
class NullProgress : public TransferProgressUpdater {
 public:
  void AddProgressBytes(uint64_t) override {}
  void RemoveProgressBytes(uint64_t) override {}
  void AddVerifiedBytes(uint64_t) override {}
  void AddDownloadedBytes(uint64_t) override {}
};

class NullRetryableError : public WorkflowRetryableErrorCallback {
 public:
  void OnWorkflowRetryableError(const std::shared_ptr<Workflow>&, const std::shared_ptr<Work>&,
                                const WorkStatus&) override {}
};

// Each getter hands back a public field the test sets; each callback getter returns the address of
// its own recorder, so a test can tell which route a work reported through, and the fake must
// outlive any work that holds these pointers.
class FakeTransferWorkInterface : public TransferWorkInterface {
 public:
  TransferParams GetParams() override { return params; }
  // Refers to the same field that GetParams copies, so a later change a test makes to params shows
  // through this reference.
  const TransferParams& GetParamsRef() override { return params; }
  const TransferBehavior& GetBehavior() override { return behavior; }
  std::shared_ptr<PackageManifest> GetPackage() override { return package; }
  std::shared_ptr<NodeListManifest> GetNodeList() override { return nodeList; }
  std::shared_ptr<GeolocationManifest> GetGeolocation() override { return geolocation; }
  std::shared_ptr<TransferProgressUpdater> GetProgressUpdater() override { return progress; }
  std::shared_ptr<http::Session> GetSession() override { return session; }
  WorkCompleteCallback* GetWorkCompleteCallback() override { return &workComplete; }
  WorkCompleteCallback* GetPackageCallback() override { return &packageCallback; }
  WorkCompleteCallback* GetNodeListCallback() override { return &nodeListCallback; }
  WorkCompleteCallback* GetGeolocationCallback() override { return &geolocationCallback; }
  WorkCompleteCallback* GetInitializeCallback() override { return &initialize; }
  WorkflowRetryableErrorCallback* GetRetryableErrorCallback() override { return &retryable; }
  // Keeps every step noted; with journalFailure set, refuses them as a full disk would.
  std::string RecordJournal(const JournalEntry& entry) override {
    // A refused entry is never appended, so GetStagedFiles never lists it; the empty string
    // returned below means the entry was kept.
    std::lock_guard guard(mutex);
    if (!journalFailure.empty()) return journalFailure;
    journal.push_back(entry);
    return std::string();
  }
  // Built from the journal on each call, in the order recorded: Staged entries for a then b give
  // {(a, a's staged path), (b, b's staged path)}, and a path staged twice appears twice.
  std::vector<std::pair<std::string, std::string>> GetStagedFiles() override {
    std::lock_guard guard(mutex);
    std::vector<std::pair<std::string, std::string>> staged;
    for (const JournalEntry& entry : journal) {
      if (entry.kind == JournalKind::Staged) staged.emplace_back(entry.path, entry.stagedPath);
    }
    return staged;
  }
  void RegisterFile(const std::string& path) override {
    std::lock_guard guard(mutex);
    registered.push_back(path);
  }
  // A later note for the same path overwrites the earlier one.
  void NoteProgramCheck(const std::string& path, bool program) override {
    std::lock_guard guard(mutex);
    programChecks[path] = program;
  }
  // True only for a path whose last note said it is not a program: never noted gives false, noted
  // false gives true, noted true gives false.
  bool IsCheckedNotProgram(const std::string& path) override {
    std::lock_guard guard(mutex);
    const auto found = programChecks.find(path);
    return found != programChecks.end() && !found->second;
  }

  TransferParams params;
  TransferBehavior behavior;
  // The last program check noted per path.
  std::map<std::string, bool> programChecks;
  std::shared_ptr<PackageManifest> package;
  std::shared_ptr<NodeListManifest> nodeList;
  std::shared_ptr<GeolocationManifest> geolocation;
  // Set by default so that works always get an updater to call; package, nodeList, geolocation and
  // session start null until the test sets them.
  std::shared_ptr<TransferProgressUpdater> progress = std::make_shared<NullProgress>();
  std::shared_ptr<http::Session> session;
  RecordingCallback workComplete;
  RecordingCallback packageCallback;
  RecordingCallback nodeListCallback;
  RecordingCallback geolocationCallback;
  RecordingCallback initialize;
  NullRetryableError retryable;
  // Guards journal, registered and programChecks, and the read of journalFailure, inside the
  // overriding methods.
  std::mutex mutex;
  std::vector<std::string> registered;
  std::vector<JournalEntry> journal;
  // Empty means every journal entry is accepted.
  std::string journalFailure;
};

// A package manifest from its XML text; throws what loading throws.
inline std::shared_ptr<StandardPackageManifest> ParsePackage(const std::string& xml) {
  std::istringstream text(xml);
  boost::property_tree::ptree tree;
  ParseXmlManifest(text, tree);
  // A fresh manifest on each call, so that tests share no parsed state.
  auto package = std::make_shared<StandardPackageManifest>();
  package->Load(tree);
  return package;
}

}  // namespace kiv::test
