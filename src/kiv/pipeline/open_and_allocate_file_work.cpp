// Opening a file of a download: the installed file read, the temporary file made or adopted.
#include "kiv/pipeline/open_and_allocate_file_work.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "kiv/file/exceptions.h"
#include "kiv/file/filesystem.h"
#include "kiv/file/posix/beneath.h"
#include "kiv/file/shared_file.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/pipeline/destination_path.h"
#include "kiv/pipeline/journal_step.h"
#include "kiv/pipeline/posix/file_sync.h"
#include "kiv/pipeline/posix/installed_chunks.h"
#include "kiv/pipeline/posix/staging_ops.h"
#include "kiv/manifest/staged_file.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

namespace {

uint64_t SizeOf(int fd) {
  struct stat status = {};
  return fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : UINT64_MAX;
}

}  // namespace

OpenAndAllocateFileWork::OpenAndAllocateFileWork(
    std::shared_ptr<TransferWorkInterface> workInterface,
    std::shared_ptr<TransferSharedFileData> fileData, std::shared_ptr<const FileManifest> file)
    : TransferWork(std::move(workInterface)),
      SimpleWork(GetWorkInterface()->GetBehavior().logManager),
      fileData_(std::move(fileData)),
      file_(std::move(file)) {}

void OpenAndAllocateFileWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("OpenAndAllocateFileWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

bool OpenAndAllocateFileWork::OpenAndAllocate() {
  TransferWorkInterface& transfer = *GetWorkInterface();
  const TransferBehavior& behavior = transfer.GetBehavior();
  file::Filesystem& filesystem = *behavior.filesystem;
  const std::string folder = transfer.GetParamsRef().destPath;
  const std::string& path = fileData_->filePath;
  const uint64_t size = fileData_->fileSize;
  // Every path is resolved beneath the destination and through no link; the text is checked
  // first so that nothing is created for a path that could never be opened.
  CheckPackagePath(path);
  if (!file_) throw std::logic_error("OpenAndAllocateFileWork has no file manifest");

  const file::posix::UniqueFd dest = file::posix::OpenFolder(folder);
  const posix::EntryProbe probe = posix::Probe(dest.Get(), path);
  // A link on the way or in the file's place is never written through, nor replaced.
  if (probe.kind == posix::EntryKind::Other ||
      (!probe.blockingAncestor.empty() &&
       posix::Probe(dest.Get(), probe.blockingAncestor).kind != posix::EntryKind::File)) {
    throw file::BadPathException(path + ": the path passes through a link or special file");
  }
  const bool existed = probe.kind != posix::EntryKind::Missing;
  const uint32_t chunkCount = file_->GetChunkCount();

  // The installed file is only read: which of its chunks already hold the new version's bytes.
  std::vector<bool> installedGood;
  file::posix::UniqueFd installed;
  if (probe.kind == posix::EntryKind::File) installed = posix::OpenInstalled(dest.Get(), path);
  if (installed.Valid()) {
    installedGood = posix::VerifyInstalledChunks(installed.Get(), *file_,
                                                 fileData_->chunkDigests.get());
  }
  const bool whole = installed.Valid() && SizeOf(installed.Get()) == size &&
                     std::all_of(installedGood.begin(), installedGood.end(),
                                 [](bool good) { return good; });

  // Beside the final name, unless a file of the installed copy stands where the package has a
  // folder; a commit cut short after it removed that file leaves the temporary file in the
  // destination itself, where it is adopted all the same.
  const std::string digest = StagedDigestOf(*file_);
  const std::string rootStaged = StagedPathOf(path, digest, false);
  const bool beside =
      probe.blockingAncestor.empty() &&
      posix::Probe(dest.Get(), rootStaged).kind != posix::EntryKind::File;
  const std::string staged = beside ? StagedPathOf(path, digest, true) : rootStaged;

  fileData_->SetNewlyAllocated(false);
  if (whole) {
    // Nothing to write, not even a temporary file (the commit clears one of this version that an
    // earlier transfer left).
    fileData_->SetStaged(std::string(), existed);
    fileData_->SetPresentChunks(std::vector<bool>(chunkCount, true));
    return true;
  }

  // The journal learns of the folders and the temporary file before they exist, so a transfer
  // killed at any moment leaves nothing a cancel cannot find.
  if (beside) {
    for (const std::string& created : probe.missingFolders) {
      JournalEntry entry;
      entry.kind = JournalKind::Folder;
      entry.path = created;
      RecordJournalStep(transfer, entry);
    }
  }
  JournalEntry stagedEntry;
  stagedEntry.kind = JournalKind::Staged;
  stagedEntry.path = path;
  stagedEntry.stagedPath = staged;
  stagedEntry.existed = existed;
  RecordJournalStep(transfer, stagedEntry);

  std::shared_ptr<file::SharedFile> file;
  bool allocated = false;
  for (int attempt = 0;; ++attempt) {
    file = filesystem.OpenSharedFile(folder, staged, file::OpenMode::OpenOrCreate, true, 0,
                                     size == 0 ? 0 : size - 1);
    if (file->GetSize() == size) break;
    if (file->Allocate(size)) {
      allocated = true;
      break;
    }
    // Allocation only works on an empty file: start over from a new temporary file, once. The
    // installed file is never touched.
    if (attempt == 1) throw file::InUseException("could not allocate " + staged);
    const file::FileIdentity identity = file->Identity();
    file.reset();
    filesystem.RemoveFileBeneathKeepingFolders(folder, staged,
                                               identity.Known() ? &identity : nullptr);
  }
  // Opened once per run: two entries of the package never write one file.
  if (!transfer.RegisterOpenedFile(staged, file->Identity(), false)) return false;

  // The installed file's verified chunks are copied in (in the kernel, or shared blocks where the
  // file system can), never fetched.
  std::vector<bool> present(chunkCount, false);
  if (installed.Valid() && size != 0) {
    const file::posix::UniqueFd out = file::posix::OpenBeneath(
        dest.Get(), staged, O_WRONLY | O_CLOEXEC, 0, false, "copy into " + staged);
    for (uint32_t i = 0; i < chunkCount && i < installedGood.size(); ++i) {
      if (!installedGood[i]) continue;
      const uint64_t lower = static_cast<uint64_t>(i) * file_->GetChunkSize();
      const uint64_t upper = std::min<uint64_t>(lower + file_->GetChunkSize(), size);
      posix::CopyRange(installed.Get(), out.Get(), lower, upper - lower);
      present[i] = true;
    }
  }
  fileData_->SetNewlyAllocated(allocated && size != 0);
  fileData_->SetPresentChunks(std::move(present));
  fileData_->SetStaged(staged, existed);
  if (behavior.settings.syncFiles) {
    fileData_->SetSync(
        std::make_shared<posix::FileSync>(file::Filesystem::Join(folder, staged).string()));
  }
  fileData_->SetSharedFile(std::move(file));
  return true;
}

WorkStatus OpenAndAllocateFileWork::ExecuteTask() {
  try {
    if (!OpenAndAllocate()) {
      return WorkStatus(
          WorkResult::FatalError,
          MakeTransferErrorData(TransferError::ContentError,
                                "OpenAndAllocateFileWork::ExecuteTask: " + fileData_->filePath +
                                    " is a file another entry of the package "
                                    "already names"));
    }
    return WorkStatus(WorkResult::Success);
  } catch (const JournalFailure& e) {
    const auto data = MakeTransferErrorData(
        TransferError::WriteError,
        "OpenAndAllocateFileWork::ExecuteTask " + fileData_->filePath + ": " + e.what());
    data->SetReason(e.what());
    return WorkStatus(WorkResult::FatalError, data);
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
