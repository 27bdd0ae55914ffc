// Listing the records folder, and a stored transfer's destination, without an engine.
#include "kiv/engine/stored_transfers.h"

#include "kiv/engine/stored_transfers_internal.h"
#include "kiv/file/filesystem.h"
#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/transfer_manifest.h"
#include "kiv/transfer/transfer_status_note.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// An empty temp folder is returned as it is, so callers get an empty path rather than
// transfersFolder on its own.
fs::path RecordsFolder(file::Filesystem& filesystem, const std::string& transfersFolder) {
  const fs::path root = filesystem.TempFolder();
  return root.empty() ? root : file::Filesystem::Join(root, transfersFolder);
}

}  // namespace

bool ListStoredTransfers(ManifestStore<TransferManifest>& store, const fs::path& recordsFolder,
                         std::vector<StoredTransferEntry>& entries, std::string& failure) {
  // Cleared first, so a failed listing leaves entries empty.
  entries.clear();
  std::vector<ManifestStore<TransferManifest>::Listed> records;
  // The store's own message is left in failure and nothing is added.
  if (!store.List(records, failure)) return false;
  for (const auto& listed : records) {
    StoredTransferEntry entry;
    entry.key = listed.key;
    const TransferParams& params = listed.manifest.params;
    // Each record takes one of three branches: the store could not read it, it names another
    // transfer, or it is readable and its fields and note are copied.
    if (!listed.failure.empty()) {
      entry.unreadable = listed.failure;
    } else if (params.transferId != listed.key) {
      // With key "a" and a record naming "b", the entry gets "it names transfer b" and no identity
      // or destination.
      entry.unreadable = "it names transfer " + params.transferId;
    } else {
      entry.partnerId = params.partnerId;
      entry.packageId = params.packageId;
      entry.versionId = params.versionId;
      entry.destPath = params.destPath;
      // A damaged sidecar does not fail the listing; only TransferSidecarException is caught, and
      // its text is kept in lastStatusUnknown.
      try {
        entry.lastStatus = ReadTransferStatusNote(recordsFolder, listed.key);
      } catch (const TransferSidecarException& e) {
        entry.lastStatusUnknown = e.what();
      }
    }
    // Every listed record gives one entry, in the store's order, usable or not.
    entries.push_back(std::move(entry));
  }
  return true;
}

std::string StoredDestination(ManifestStore<TransferManifest>& store,
                              const std::string& transferId) {
  TransferManifest record;
  // A failed read and a record naming another transfer both give an empty destination, so nothing
  // is locked for them.
  if (!store.Read(transferId, record) || record.params.transferId != transferId) {
    return std::string();
  }
  return record.params.destPath;
}

bool ListStoredTransfers(file::Filesystem& filesystem, const std::string& transfersFolder,
                         std::vector<StoredTransferEntry>& entries, std::string& failure) {
  // A new store over the given file system for this one call; the records folder is computed apart
  // for the status notes.
  JsonTempFileManifestStore<TransferManifest> store(transfersFolder, &filesystem);
  return ListStoredTransfers(store, RecordsFolder(filesystem, transfersFolder), entries, failure);
}

std::string StoredDestination(file::Filesystem& filesystem, const std::string& transfersFolder,
                              const std::string& transferId) {
  // A store built just for this look-up, as in the listing.
  JsonTempFileManifestStore<TransferManifest> store(transfersFolder, &filesystem);
  return StoredDestination(store, transferId);
}

}  // namespace kiv
