// Looking at every path of the package in the destination before anything is written.
#include "kiv/pipeline/check_destination_work.h"

#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <set>
#include <vector>
#include <stdexcept>

#include "kiv/file/filesystem.h"
#include "kiv/file/posix/beneath.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/destination_plan.h"
#include "kiv/pipeline/posix/installed_chunks.h"
#include "kiv/pipeline/posix/staging_ops.h"
#include "kiv/manifest/staged_file.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

namespace {

// A conflict the transfer must not resolve: it ends with nothing written.
class KindConflict : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Absolute, links resolved as far as the path exists.
std::filesystem::path Normal(const std::filesystem::path& path) {
  // Resolves links through the part of the path that exists; if that fails, it falls back to an
  // absolute path with no links resolved.
  std::error_code ec;
  std::filesystem::path normal = std::filesystem::weakly_canonical(path, ec);
  if (ec) normal = std::filesystem::absolute(path, ec);
  // Removes "." and ".." segments, so two spellings of the same folder compare equal after
  // lexically_relative.
  return normal.lexically_normal();
}

// Whether the package path a is b, lies inside b, or holds b.
bool Overlaps(const std::string& a, const std::string& b) {
  // Counts inner as inside outer only at a '/' boundary: "bin/tool" is inside "bin", but "binx" is
  // not.
  const auto inside = [](const std::string& inner, const std::string& outer) {
    return inner == outer ||
           (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
            inner[outer.size()] == '/');
  };
  return inside(a, b) || inside(b, a);
}

// Whether path is a file the previous transfer wrote, still as it left it.
bool WrittenByPrevious(const DestinationPlan& plan, int destFd, const std::string& path) {
  // With no readable list from an earlier transfer, no entry counts as its own, so every conflict
  // is fatal.
  if (!plan.hasPrevious) return false;
  const DestinationFile* file = plan.previous.Find(path);
  if (!file) return false;
  // Opens the file relative to the destination descriptor; a file that is gone or cannot be opened
  // counts as foreign.
  const file::posix::UniqueFd fd = posix::OpenInstalled(destFd, path);
  if (!fd.Valid()) return false;
  try {
    // The file must still match the size, chunk size and checksums that the earlier list recorded
    // for it.
    return posix::InstalledFileMatches(fd.Get(), file->size, file->chunkSize, file->checksums);
  } catch (const std::exception&) {
    // A list that cannot describe the file (a chunk count out of range) proves nothing.
    return false;
  }
}

}  // namespace

// GetWorkInterface() is usable here because TransferWork is the first base and is built before
// SimpleWork.
CheckDestinationWork::CheckDestinationWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                           std::shared_ptr<DestinationPlan> plan)
    : TransferWork(std::move(workInterface)),
      SimpleWork(GetWorkInterface()->GetBehavior().logManager),
      plan_(std::move(plan)) {}

void CheckDestinationWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("CheckDestinationWork"));
  tree.put("important", std::string("true"));
  DescribeTransferId(tree);
}

// The plan is built locally and copied into plan_ only at the end, so a failed check leaves plan_
// as it was.
WorkStatus CheckDestinationWork::ExecuteTask() {
  TransferWorkInterface& transfer = *GetWorkInterface();
  try {
    const std::shared_ptr<PackageManifest> package = transfer.GetPackage();
    file::Filesystem* filesystem = transfer.GetBehavior().filesystem;
    if (!package || !filesystem) {
      throw std::logic_error("CheckDestinationWork::ExecuteTask has no package or file system");
    }
    const std::string destination = transfer.GetParamsRef().destPath;
    DestinationPlan plan;
    // With no temp folder there is no earlier list and no engine folder to reserve.
    const std::filesystem::path root = filesystem->TempFolder();
    if (!root.empty()) {
      plan.listPath = DestinationList::PathOf(
          file::Filesystem::Join(root, transfer.GetBehavior().settings.transfersFolder),
          destination);
      plan.hasPrevious = DestinationList::Read(plan.listPath, plan.previous);
    }
    // The engine's and the program's own folders that lie inside the destination: no package
    // path may land on one of them, or on a folder above one.
    std::vector<std::filesystem::path> reservedFolders;
    for (const std::string& folder : transfer.GetBehavior().settings.reservedFolders) {
      reservedFolders.emplace_back(folder);
    }
    if (!root.empty()) {
      const TransferBehavior& behavior = transfer.GetBehavior();
      reservedFolders.push_back(file::Filesystem::Join(root, behavior.settings.transfersFolder));
      reservedFolders.push_back(file::Filesystem::Join(root, behavior.settings.logsFolder));
    }
    // Example: with destination /d, a reserved /d/x/y becomes "x/y", while /e/z gives "../z" and
    // is skipped; so is the destination itself (".") and a path with no relative form (empty).
    const std::filesystem::path canonicalDest = Normal(destination);
    for (const std::filesystem::path& folder : reservedFolders) {
      const std::filesystem::path relative = Normal(folder).lexically_relative(canonicalDest);
      if (relative.empty() || *relative.begin() == ".." || relative == ".") continue;
      plan.reserved.push_back(relative.generic_string());
    }
    // Every package path is checked against the reserved folders before the destination is opened.
    for (const auto& file : package->GetFiles()) {
      const std::string path = file->GetPath();
      for (const std::string& reserved : plan.reserved) {
        if (Overlaps(path, reserved)) {
          throw KindConflict(path + " is a file of the package, but it lands on " + reserved +
                             ", a folder of the program's own in the destination");
        }
      }
    }
    // The probes, listings and opens below all resolve relative to this descriptor.
    const file::posix::UniqueFd dest = file::posix::OpenFolder(destination);
    // Temporary files of other versions go, once per folder: only this version's can be
    // adopted.
    std::set<std::string> expected;
    // The empty entry stands for the destination itself, where top-level files sit.
    std::set<std::string> parents{std::string()};
    for (const auto& file : package->GetFiles()) {
      const std::string path = file->GetPath();
      const std::string digest = StagedDigestOf(*file);
      // Both staged names of each file under its current digest are allowed; a staged file with
      // any other digest is stale.
      expected.insert(StagedPathOf(path, digest, true));
      expected.insert(StagedPathOf(path, digest, false));
      const size_t slash = path.rfind('/');
      // Only the file's own folder is added: for "a/b/c" that is "a/b".
      if (slash != std::string::npos) parents.insert(path.substr(0, slash));
    }
    std::vector<std::string> stale;
    for (const std::string& parent : parents) {
      // Only the package's own folders are scanned, so staged names in other folders are left
      // alone.
      for (const std::string& name : posix::ListFolder(dest.Get(), parent)) {
        const std::string inside = parent.empty() ? name : parent + "/" + name;
        // Only entries with staged names are considered; the user's other files in these folders
        // stay.
        if (!IsStagedName(name)) continue;
        // A staged file of this version is kept so it can be adopted; any other staged file is
        // queued for removal.
        if (expected.count(inside)) {
          plan.existingStaged.insert(inside);
        } else {
          stale.push_back(inside);
        }
      }
    }
    for (const auto& file : package->GetFiles()) {
      const std::string path = file->GetPath();
      const posix::EntryProbe probe = posix::Probe(dest.Get(), path);
      plan.missingFolders.insert(probe.missingFolders.begin(), probe.missingFolders.end());
      // A folder where the package has a file passes only if it holds no links or special files
      // and every file in it is still as the earlier transfer left it; an empty folder passes.
      if (probe.kind == posix::EntryKind::Folder) {
        const posix::TreeListing listing = posix::ListTree(dest.Get(), path);
        if (listing.foreign) {
          throw KindConflict(path + " is a file of the package, but the destination has a folder "
                                    "there holding links or special files");
        }
        for (const std::string& inside : listing.files) {
          if (!WrittenByPrevious(plan, dest.Get(), inside)) {
            throw KindConflict(path + " is a file of the package, but the destination has a "
                                      "folder there holding " +
                               inside + ", which no earlier transfer into it wrote as it is now");
          }
        }
        // The folder is replaced at the commit, not now.
        plan.replace.insert(path);
      } else if (probe.kind == posix::EntryKind::Other) {
        throw KindConflict(path + " is a file of the package, but the destination has a link or "
                                  "special file there");
      }
      // A file or link on the way to the path blocks it. It is checked once: for package files
      // "a/b" and "a/c" under a file "a", the second probe finds "a" already in replace.
      if (!probe.blockingAncestor.empty() && !plan.replace.count(probe.blockingAncestor)) {
        const std::string& blocking = probe.blockingAncestor;
        if (!WrittenByPrevious(plan, dest.Get(), blocking)) {
          throw KindConflict(blocking + " is a folder of the package (it holds " + path +
                             "), but the destination has a file or link there that no earlier "
                             "transfer into it wrote as it is now");
        }
        plan.replace.insert(blocking);
      }
    }
    // Nothing is touched before every path has passed.
    for (const std::string& inside : stale) {
      filesystem->RemoveFileBeneathKeepingFolders(destination, inside, nullptr);
    }
    *plan_ = std::move(plan);
    return WorkStatus(WorkResult::Success);
  } catch (const KindConflict& e) {
    const auto data = MakeTransferErrorData(
        TransferError::FileAccessError, std::string("CheckDestinationWork::ExecuteTask: ") + e.what());
    data->SetReason(e.what());
    return WorkStatus(WorkResult::FatalError, data);
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
