// The transfers a records folder keeps, read as the engine reads them, for listing them and for
// finding a stored transfer's destination before an engine is built (to lock it): each record's
// identity and destination, or why it cannot be used, and where the transfer stood when it was
// last noted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kiv/transfer/transfer_sidecar.h"

namespace kiv {

namespace file {
class Filesystem;
}  // namespace file

struct StoredTransferEntry {
  // The record's key: the transfer's identifier, unless the record says otherwise.
  std::string key;
  // Why the record cannot be used, empty when it can: what is wrong with the file, or "it names
  // transfer <id>" for a record that names another transfer than its key.
  std::string unreadable;
  bool Readable() const { return unreadable.empty(); }
  // What a readable record names.
  std::string partnerId;
  std::string packageId;
  std::string versionId;
  std::string destPath;
  // Where the transfer stood when last noted (state, error, retryable, verified and total bytes,
  // the time); nothing when no note was kept. Read for readable records only.
  std::optional<TransferProgressNote> lastStatus;
  // Why the note cannot be read (its sidecar is damaged), empty otherwise.
  std::string lastStatusUnknown;
};

// Every record of the records folder (transfersFolder below the file system's temporary folder)
// in key order, the unusable ones with their reason. False with failure when the folder cannot
// be listed; none is no failure.
bool ListStoredTransfers(file::Filesystem& filesystem, const std::string& transfersFolder,
                         std::vector<StoredTransferEntry>& entries, std::string& failure);

// The destination the record of transferId names; empty when there is no usable record (an
// unusable one is the engine's to report or remove, and names nothing to lock).
std::string StoredDestination(file::Filesystem& filesystem, const std::string& transfersFolder,
                              const std::string& transferId);

}  // namespace kiv
