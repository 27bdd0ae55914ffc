// The data of one transfer run, shared by the transfer, the run's work interface and its works.
// A suspended transfer starts a new run with new data, so nothing of the old run leaks into it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kiv/file/shared_file.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/millisecond_clock.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/transfer/transfer_params.h"

namespace kiv::http {
class Session;
}  // namespace kiv::http

namespace kiv {

class GeolocationManifest;
class NodeListManifest;
class PackageManifest;
class TransferStatusImpl;

namespace trust {
struct Statement;
}

class StandardTransferData {
 public:
  // Builds the status from params and the speed settings, and a session from the behavior's
  // session factory (none without one).
  StandardTransferData(const TransferParams& params, const TransferBehavior& behavior,
                       MillisecondClock clock = nullptr);
  StandardTransferData(const StandardTransferData&) = delete;
  StandardTransferData& operator=(const StandardTransferData&) = delete;
  ~StandardTransferData();

  // Everything below is guarded by the transfer's lock, except where the work interface says
  // otherwise (the session has the interface's own lock; the manifests are written once).
  TransferParams params;
  const TransferBehavior behavior;
  // Declared after params, which it points at.
  const std::shared_ptr<TransferStatusImpl> status;
  std::shared_ptr<PackageManifest> package;
  // With trusted keys: the package's verified statement, acquired with it.
  std::shared_ptr<const trust::Statement> packageStatement;
  std::shared_ptr<NodeListManifest> nodeList;
  std::shared_ptr<GeolocationManifest> geolocation;
  std::shared_ptr<http::Session> session;
  bool deleting = false;
  // What this run did in the destination, in order (the lines of a stored transfer's journal):
  // a cancel that deletes the files removes what these entries claim.
  std::vector<JournalEntry> journal;
  // (device, inode) of every file this run opened, with the path it was opened under; kept for
  // the whole run, so a file closed early still cannot be opened again under another path.
  std::map<std::pair<uint64_t, uint64_t>, std::string> openedFiles;
  // Files of this run found complete and not programs when they were closed: the lifting of
  // the execute ban at the end need not open them again.
  std::unordered_set<std::string> notPrograms;
};

}  // namespace kiv
