// Removing unusable records with what sits beside them, and journals and sidecars left without a
// record.
#include "kiv/transfer/stored_record_cleanup.h"

#include <cstring>
#include <system_error>

#include "kiv/transfer/json_temp_file_manifest_store_impl.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/transfer/transfer_sidecar.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t length = std::strlen(suffix);
  // The comparison is strict, so a name made of the suffix alone does not count as a match.
  return text.size() > length && text.compare(text.size() - length, length, suffix) == 0;
}

// Whether anything is there under the name, a link or a folder included.
bool Exists(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present. An error yields an
  // unknown status, which counts as absent.
  return fs::exists(fs::symlink_status(path, ec));
}

// Removes one file; empty when it is gone (or never was), otherwise why it stays.
std::string RemoveFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  // A file that was already missing counts as removed.
  if (!ec || ec == std::errc::no_such_file_or_directory) return {};
  return "cannot remove " + path.string() + ": " + ec.message();
}

fs::path RecordPathOf(const fs::path& recordsFolder, const std::string& transferId) {
  return recordsFolder / (transferId + JsonTempFileManifestStoreImpl::kSuffix);
}

}  // namespace

bool RemoveBrokenRecord(ManifestStore<TransferManifest>& store, const fs::path& recordsFolder,
                        const std::string& transferId, const std::string& reason, bool deleteFiles,
                        std::string& message) {
  const std::string broken = "the record of " + transferId + " cannot be used (" + reason + ")";
  std::string stays;
  const auto note = [&stays](const std::string& what) {
    // Failures are joined with "; ". For example, a sidecar failure A and a journal failure B give
    // "A; B".
    stays += (stays.empty() ? "" : "; ") + what;
  };
  std::string sidecarFailure;
  // The sidecar and then the journal are both attempted even if the first fails, so the message
  // lists every companion that stays.
  if (!TransferSidecar::Remove(TransferSidecar::PathOf(recordsFolder, transferId),
                               &sidecarFailure)) {
    note(sidecarFailure);
  }
  if (const std::string failure =
          RemoveFile(TransferFileJournal::PathOf(recordsFolder, transferId));
      !failure.empty()) {
    note(failure);
  }
  // The record is kept while any companion remains, so a later call can retry the whole removal.
  if (!stays.empty()) {
    message = broken + "; it stays until these can go too: " + stays;
    return false;
  }
  if (!store.Remove(transferId)) {
    // The store does not say why; removing the file directly does, and may still succeed.
    const fs::path record = RecordPathOf(recordsFolder, transferId);
    // A record that is already gone counts as removed.
    if (Exists(record)) {
      if (const std::string failure = RemoveFile(record); !failure.empty()) {
        message = broken + "; its journal and sidecar were removed, but " + failure;
        return false;
      }
    }
  }
  message = "removed the unusable record of " + transferId + " (" + reason +
            ") with its journal and sidecar";
  // deleteFiles removes nothing here; it only adds the explanation to the message.
  if (deleteFiles) {
    message +=
        "; the files it wrote cannot be located without the destination the record held, "
        "so they stay";
  }
  return true;
}

OrphanSweep RemoveOrphanedCompanions(const fs::path& recordsFolder,
                                     std::chrono::seconds minimumAge) {
  OrphanSweep sweep;
  try {
    std::error_code ec;
    fs::directory_iterator it(recordsFolder, ec);
    // A missing folder means an empty sweep. Any other listing error stops the loop below and is
    // reported after it.
    if (ec == std::errc::no_such_file_or_directory) return sweep;
    const auto now = fs::file_time_type::clock::now();
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const bool journal = EndsWith(name, TransferFileJournal::kSuffix);
      const bool sidecar = EndsWith(name, TransferSidecar::kSuffix);
      if (!journal && !sidecar) continue;
      const std::string id =
          name.substr(0, name.size() - std::strlen(journal ? TransferFileJournal::kSuffix
                                                           : TransferSidecar::kSuffix));
      // Hidden names are writers' temporary files, which their own writers clean up.
      if (id.empty() || id[0] == '.') continue;
      std::error_code statusError;
      // Only regular files are considered, with links not followed. A status that cannot be read
      // leaves the entry alone.
      if (!fs::is_regular_file(it->symlink_status(statusError)) || statusError) continue;
      // A record file under this id means the companion is not orphaned.
      if (Exists(RecordPathOf(recordsFolder, id))) continue;
      std::error_code timeError;
      const auto written = fs::last_write_time(it->path(), timeError);
      // A companion whose write time cannot be read is kept. With the default of one hour, a file
      // written 30 minutes ago is also kept.
      if (timeError || now - written < minimumAge) continue;
      std::string failure;
      if (sidecar) {
        // A sidecar is removed through TransferSidecar::Remove, which fills in failure; a journal
        // is removed as a plain file.
        TransferSidecar::Remove(it->path(), &failure);
      } else {
        failure = RemoveFile(it->path());
      }
      if (failure.empty()) {
        sweep.removed.push_back(it->path());
      } else {
        sweep.failures.push_back(failure);
      }
    }
    // An error while incrementing ends the loop, and the sweep reports it with the folder's path.
    if (ec) sweep.failures.push_back("cannot list " + recordsFolder.string() + ": " + ec.message());
  } catch (const std::exception& e) {
    // Out of memory while collecting names: the sweep stops there and says so.
    sweep.failures.push_back("sweeping " + recordsFolder.string() + " stopped: " + e.what());
  }
  return sweep;
}

}  // namespace kiv
