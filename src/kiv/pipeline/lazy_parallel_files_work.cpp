// A package's files in manifest order, one work each.
#include "kiv/pipeline/lazy_parallel_files_work.h"

#include <stdexcept>

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/manifest_index.h"
#include "kiv/pipeline/chunk_layout.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// select is a PackageManifest member such as GetOtherFiles. A transfer with no package leaves
// files_ empty, so it throws emptyMessage just as a package with no selected files does.
LazyParallelFilesWork::LazyParallelFilesWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                             FileSelection select, const char* emptyMessage)
    : TransferWork(std::move(workInterface)),
      LazyParallelWork(GetWorkInterface()->GetBehavior().logManager,
                       ParallelCapacity(GetWorkInterface()->GetBehavior())) {
  const auto package = GetWorkInterface()->GetPackage();
  if (package) files_ = ((*package).*select)();
  if (files_.empty()) throw std::logic_error(emptyMessage);
}

LazyParallelFilesWork::~LazyParallelFilesWork() = default;

// files_ is a copy taken at construction, so the index ranges over the files as they were then,
// one per call, in manifest order.
std::shared_ptr<Work> LazyParallelFilesWork::CreateNextWork() {
  const FileIndex index(GetProduced());
  if (index.Value() >= files_.size()) return nullptr;
  return CreateFileWork(files_[index.Value()]);
}

}  // namespace kiv
