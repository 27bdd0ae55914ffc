// How the works of one transfer run reach their transfer: they read what the run knows and report
// back through observers it owns. The transfer builds one per run and disables it when the next
// run begins, so late reports of old works reach nothing.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kiv::http {
class Session;
}  // namespace kiv::http

namespace kiv::file {
struct FileIdentity;
}  // namespace kiv::file

namespace kiv {

struct JournalEntry;
class GeolocationManifest;
class NodeListManifest;
class PackageManifest;
class TransferBehavior;
class TransferParams;
class TransferProgressUpdater;
class WorkCompleteCallback;
class WorkflowRetryableErrorCallback;

namespace trust {
struct Statement;
}

class TransferWorkInterface {
 public:
  virtual ~TransferWorkInterface() = default;

  // A copy taken under the transfer's lock.
  virtual TransferParams GetParams() = 0;
  // The run's params themselves, without a lock; only the version (while initializing) and the
  // destination (while the workflow is paused) ever change.
  virtual const TransferParams& GetParamsRef() = 0;
  virtual const TransferBehavior& GetBehavior() = 0;
  // Empty until the initialization works have acquired them.
  virtual std::shared_ptr<PackageManifest> GetPackage() = 0;
  virtual std::shared_ptr<NodeListManifest> GetNodeList() = 0;
  virtual std::shared_ptr<GeolocationManifest> GetGeolocation() = 0;
  // With trusted keys, the verified statement of the package (the SHA-256 of every chunk),
  // acquired with the package; null otherwise.
  virtual std::shared_ptr<const trust::Statement> GetPackageStatement() { return nullptr; }
  virtual std::shared_ptr<TransferProgressUpdater> GetProgressUpdater() = 0;
  // The run's current HTTP session; Retry after a network error replaces it.
  virtual std::shared_ptr<http::Session> GetSession() = 0;
  // Observers owned by the interface; a work that holds one also holds the interface.
  // The root work's completion.
  virtual WorkCompleteCallback* GetWorkCompleteCallback() = 0;
  virtual WorkCompleteCallback* GetPackageCallback() = 0;
  virtual WorkCompleteCallback* GetNodeListCallback() = 0;
  virtual WorkCompleteCallback* GetGeolocationCallback() = 0;
  // The end of the initialization stage.
  virtual WorkCompleteCallback* GetInitializeCallback() = 0;
  virtual WorkflowRetryableErrorCallback* GetRetryableErrorCallback() = 0;
  // A work created this file (path relative to the destination); Cancel with deleteFiles
  // removes it.
  virtual void RegisterFile(const std::string& path) = 0;
  // A work opened path inside the destination; identity tells which file that is. Answers
  // false when this run already opened that file under another path: two entries of one package
  // must never write one file. With owned the file is the transfer's own, registered as by
  // RegisterFile.
  virtual bool RegisterOpenedFile(const std::string& path, const file::FileIdentity& identity,
                                  bool owned) {
    (void)identity;
    if (owned) RegisterFile(path);
    return true;
  }
  // Notes a step in the destination before it happens (a temporary file or folder about to be
  // created) or as it happens (a rename); a stored transfer appends it to its journal. Answers
  // why the note could not be kept (then the step must not happen), or empty.
  virtual std::string RecordJournal(const JournalEntry& entry) {
    (void)entry;
    return std::string();
  }
  // The temporary files this run opened (adopted or created), with their final paths: what the
  // commit renames.
  virtual std::vector<std::pair<std::string, std::string>> GetStagedFiles() { return {}; }
  // The run has renamed its files into the destination: older stored transfers into the same
  // destination lose their claims on its files.
  virtual void OnCommitted() {}
  // A work looked at this whole, verified file (path relative to the destination) as it was
  // closed: whether it is a program by its name or its first bytes. Kept for the run.
  virtual void NoteProgramCheck(const std::string& path, bool program) {
    (void)path;
    (void)program;
  }
  // True when this run's last look at path found no program; false when it found one or never
  // looked.
  virtual bool IsCheckedNotProgram(const std::string& path) {
    (void)path;
    return false;
  }
};

}  // namespace kiv
