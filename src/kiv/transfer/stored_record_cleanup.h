// Clearing what stored transfers leave in the records folder when their record cannot be used:
// a record that is there but cannot be read (or names another transfer), and journals and
// sidecars whose record is gone.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/transfer_manifest.h"

namespace kiv {

// Removes a record that cannot be used, with the sidecar and the journal of its transfer, from
// the records folder; reason says what is wrong with the record. The transfer's own files stay:
// the journal names them relative to the destination, which only the record holds, so with
// deleteFiles the message says that they cannot be located. The record goes last, so that while
// the sidecar or the journal cannot go it stays, and the removal can be tried again.
// True when all three are gone; message says what was done, or what stays and why.
bool RemoveBrokenRecord(ManifestStore<TransferManifest>& store,
                        const std::filesystem::path& recordsFolder, const std::string& transferId,
                        const std::string& reason, bool deleteFiles, std::string& message);

// Journals and sidecars without a record younger than this are left alone: a run that is just
// starting writes its sidecar before its record.
constexpr std::chrono::hours kOrphanMinimumAge{1};

struct OrphanSweep {
  std::vector<std::filesystem::path> removed;
  // One line per file that should have gone and did not: its path and why.
  std::vector<std::string> failures;
};

// Removes the journals and sidecars of the records folder that have no record beside them (under
// any name the record could have, readable or not) and were last written more than minimumAge
// ago. Nothing else of the folder is touched. Never throws; a folder that cannot be listed is a
// failure of the sweep.
OrphanSweep RemoveOrphanedCompanions(const std::filesystem::path& recordsFolder,
                                     std::chrono::seconds minimumAge = kOrphanMinimumAge);

}  // namespace kiv
