// The commit of a package: temporary files renamed over their final names, dropped files removed.
#include "kiv/pipeline/commit_staged_files_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "kiv/file/filesystem.h"
#include "kiv/file/posix/beneath.h"
#include "kiv/file/program_file.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/destination_plan.h"
#include "kiv/pipeline/journal_step.h"
#include "kiv/pipeline/posix/installed_chunks.h"
#include "kiv/pipeline/posix/staging_ops.h"
#include "kiv/manifest/staged_file.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_file_journal.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/transfer/work_log_note.h"

namespace kiv {

namespace {

struct Move {
  std::string path;
  std::string staged;
  bool program = false;
};

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Whether a file starts as a program does (its name is judged apart).
bool HasProgramContent(int destFd, const std::string& staged) {
  const file::posix::UniqueFd fd =
      file::posix::OpenBeneath(destFd, staged, O_RDONLY | O_CLOEXEC, 0, false, staged);
  char head[4] = {};
  ssize_t got = 0;
  do {
    got = pread(fd.Get(), head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  return got > 0 && file::HasProgramHead(head, static_cast<size_t>(got));
}

}  // namespace

CommitStagedFilesWork::CommitStagedFilesWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                             std::shared_ptr<DestinationPlan> plan)
    : TransferWork(std::move(workInterface)),
      SimpleWork(GetWorkInterface()->GetBehavior().logManager),
      plan_(std::move(plan)) {}

void CommitStagedFilesWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("CommitStagedFilesWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

WorkStatus CommitStagedFilesWork::ExecuteTask() {
  TransferWorkInterface& transfer = *GetWorkInterface();
  const TransferBehavior& behavior = transfer.GetBehavior();
  try {
    const std::shared_ptr<PackageManifest> package = transfer.GetPackage();
    file::Filesystem* filesystem = behavior.filesystem;
    if (!package || !filesystem) {
      throw std::logic_error("CommitStagedFilesWork::ExecuteTask has no package or file system");
    }
    const std::string destination = transfer.GetParamsRef().destPath;
    const file::posix::UniqueFd dest = file::posix::OpenFolder(destination);
    DestinationPlan& plan = *plan_;

    // The temporary files this run opened: every one verified by now. One that a cut-short
    // commit already renamed is not there any more.
    std::vector<Move> moves;
    std::set<std::string> packagePaths;
    for (const auto& file : package->GetFiles()) packagePaths.insert(file->GetPath());
    std::set<std::string> renamedStaged;
    for (const auto& [path, staged] : transfer.GetStagedFiles()) {
      if (!packagePaths.count(path)) continue;
      renamedStaged.insert(staged);
      moves.push_back(Move{path, staged, false});
    }
    // Temporary files of this version that no file of this run needed (the installed file was
    // whole) are left from earlier transfers: they go.
    for (const std::string& staged : plan.existingStaged) {
      if (!renamedStaged.count(staged)) {
        filesystem->RemoveFileBeneathKeepingFolders(destination, staged, nullptr);
      }
    }
    const bool allowExecute = behavior.settings.allowExecute;
    for (Move& move : moves) {
      // Its head was looked at when the file closed whole; only a file never looked at is
      // read here.
      move.program = file::HasProgramName(move.path) ||
                     (allowExecute && !transfer.IsCheckedNotProgram(move.path) &&
                      HasProgramContent(dest.Get(), move.staged));
    }
    // Programs last: a program launched from the destination during the renames finds the
    // files it needs of the new version, or the old program.
    std::stable_partition(moves.begin(), moves.end(), [](const Move& move) { return !move.program; });

    // Entries that change kind go first; the check made sure the previous transfer wrote them.
    for (const std::string& entry : plan.replace) posix::RemoveEntryBeneath(dest.Get(), entry);

    std::set<std::string> touchedFolders;
    std::set<std::string> createdFolders;
    for (const Move& move : moves) {
      // A temporary file that is gone was renamed by a commit cut short.
      std::string stagedLeaf;
      file::posix::UniqueFd stagedFolder = posix::OpenParentIfThere(dest.Get(), move.staged, stagedLeaf);
      if (!stagedFolder.Valid()) continue;
      const file::FileIdentity identity = posix::FileIdentityIn(stagedFolder.Get(), stagedLeaf);
      if (!identity.Known()) continue;
      // Beside its final name the temporary file shares its folder; one staged in the
      // destination itself gets the folders on its way made first.
      std::string finalLeaf;
      file::posix::UniqueFd finalFolder;
      if (ParentOf(move.staged) != ParentOf(move.path)) {
        for (const std::string& folder : posix::Probe(dest.Get(), move.path).missingFolders) {
          JournalEntry entry;
          entry.kind = JournalKind::Folder;
          entry.path = folder;
          RecordJournalStep(transfer, entry);
          posix::CreateFolderBeneath(dest.Get(), folder);
          createdFolders.insert(folder);
        }
        finalFolder = posix::OpenParent(dest.Get(), move.path, finalLeaf);
      } else {
        finalLeaf = move.path.substr(move.path.rfind('/') + 1);
      }
      const int finalFd = finalFolder.Valid() ? finalFolder.Get() : stagedFolder.Get();
      if (move.program && allowExecute) posix::AllowExecuteIn(stagedFolder.Get(), stagedLeaf);
      JournalEntry renamed;
      renamed.kind = JournalKind::Renamed;
      renamed.path = move.path;
      renamed.identity = identity;
      renamed.existed = posix::EntryExistsIn(finalFd, finalLeaf);
      RecordJournalStep(transfer, renamed);
      posix::RenameIn(stagedFolder.Get(), stagedLeaf, finalFd, finalLeaf, move.path);
      touchedFolders.insert(ParentOf(move.path));
      touchedFolders.insert(ParentOf(move.staged));
    }

    // Files the previous version had and this one drops: removed while they are as it left
    // them; a file changed since (the user's) stays, and is named in the work log.
    // Only an earlier version of the same package drops files: another package that shares the
    // folder keeps its files.
    const std::string packageKey = package->GetPartnerId() + "/" + package->GetId();
    std::vector<std::string> kept;
    if (plan.hasPrevious && plan.previous.package == packageKey) {
      for (const DestinationFile& old : plan.previous.files) {
        if (packagePaths.count(old.path)) continue;
        // Nothing in the program's own folders is ever removed.
        const bool reserved =
            std::any_of(plan.reserved.begin(), plan.reserved.end(), [&old](const std::string& r) {
              return old.path == r || old.path.compare(0, r.size() + 1, r + "/") == 0 ||
                     r.compare(0, old.path.size() + 1, old.path + "/") == 0;
            });
        if (reserved) continue;
        const file::posix::UniqueFd fd = posix::OpenInstalled(dest.Get(), old.path);
        if (!fd.Valid()) continue;
        bool unchanged = false;
        try {
          unchanged = posix::InstalledFileMatches(fd.Get(), old.size, old.chunkSize, old.checksums);
        } catch (const std::exception&) {
          unchanged = false;
        }
        if (!unchanged) {
          kept.push_back(old.path);
          continue;
        }
        struct stat status = {};
        file::FileIdentity identity;
        if (fstat(fd.Get(), &status) == 0) {
          identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
        }
        filesystem->RemoveFileBeneathKeepingFolders(destination, old.path,
                                                    identity.Known() ? &identity : nullptr);
        touchedFolders.insert(ParentOf(old.path));
      }
    }
    // The folders the engine made, deepest first, go when they are left empty and the package
    // has nothing below them.
    std::set<std::string> engineFolders(plan.missingFolders.begin(), plan.missingFolders.end());
    engineFolders.insert(createdFolders.begin(), createdFolders.end());
    if (plan.hasPrevious) {
      engineFolders.insert(plan.previous.folders.begin(), plan.previous.folders.end());
    }
    std::vector<std::string> folders;
    for (auto it = engineFolders.rbegin(); it != engineFolders.rend(); ++it) {
      const std::string& folder = *it;
      const std::string prefix = folder + "/";
      const auto below = packagePaths.lower_bound(prefix);
      const bool needed = below != packagePaths.end() && below->compare(0, prefix.size(), prefix) == 0;
      if (!needed) {
        if (posix::RemoveFolderIfEmpty(dest.Get(), folder)) continue;
      }
      if (posix::Probe(dest.Get(), folder).kind == posix::EntryKind::Folder) {
        folders.push_back(folder);
      }
    }

    if (behavior.settings.syncFiles) {
      // The renames live in the folders' entries: flushed before the transfer says it is done.
      touchedFolders.insert(std::string());
      for (const std::string& folder : touchedFolders) {
        const int error = posix::SyncFolderBeneath(dest.Get(), folder);
        if (error != 0 && error != ENOENT) {
          throw std::system_error(error, std::generic_category(), "flush the folder " + folder);
        }
      }
    }

    // The next update of this destination starts from this version.
    if (!plan.listPath.empty()) {
      DestinationList list;
      list.destination = destination;
      list.package = packageKey;
      for (const auto& file : package->GetFiles()) {
        list.files.push_back(DestinationFile{file->GetPath(), file->GetSize(),
                                             file->GetChunkSize(), file->GetChecksums()});
      }
      list.folders = std::move(folders);
      DestinationList::Write(plan.listPath, list, behavior.settings.syncFiles);
    }
    transfer.OnCommitted();

    if (!kept.empty()) {
      std::string names;
      for (const std::string& name : kept) names += (names.empty() ? "" : ", ") + name;
      NoteInWorkLog(behavior.logManager, "KeptChangedFiles",
                    {{"transferId", transfer.GetParamsRef().transferId},
                     {"files", names},
                     {"why", "dropped by the package but changed since the previous transfer "
                             "wrote them"}});
    }
    return WorkStatus(WorkResult::Success);
  } catch (const JournalFailure& e) {
    const auto data = MakeTransferErrorData(
        TransferError::WriteError, std::string("CommitStagedFilesWork::ExecuteTask: ") + e.what());
    data->SetReason(e.what());
    return WorkStatus(WorkResult::FatalError, data);
  } catch (const std::system_error& e) {
    const auto data = MakeTransferErrorData(
        TransferError::WriteError, std::string("CommitStagedFilesWork::ExecuteTask: ") + e.what());
    data->SetReason(e.what());
    return WorkStatus(WorkResult::FatalError, data);
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
