// Files of the package, at most the engine's parallel capacity at once, each new file starting
// when one completes. The download and the verification differ only in which files and in the
// work they make of each.
#pragma once

#include <memory>

#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/lazy_parallel_work.h"

namespace kiv {

class LazyParallelFilesWork : public TransferWork, public LazyParallelWork {
 public:
  // The work for file number produced, or null past the last file.
  std::shared_ptr<Work> CreateNextWork() final;

 protected:
  using FileSelection = const FileManifestList& (PackageManifest::*)() const;
  // Takes the files that select gives of the transfer's package; std::logic_error with
  // emptyMessage when there are none.
  LazyParallelFilesWork(std::shared_ptr<TransferWorkInterface> workInterface, FileSelection select,
                        const char* emptyMessage);
  ~LazyParallelFilesWork() override;

  virtual std::shared_ptr<Work> CreateFileWork(const std::shared_ptr<const FileManifest>& file) = 0;

 private:
  FileManifestList files_;
};

}  // namespace kiv
