// One file of the package: open, the chunk level (none for a file of size 0), close. The
// download and the verification differ only in how the file is opened and what the chunk level
// does.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/sequential_work.h"

namespace kiv {

class FileManifest;
class TransferSharedFileData;

class SingleFileWork : public TransferWork, public SequentialWork {
 public:
  const std::shared_ptr<TransferSharedFileData>& GetFileData() const { return fileData_; }

 protected:
  SingleFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                 const std::shared_ptr<const FileManifest>& file);
  ~SingleFileWork() override;

  // Adds open, then chunks unless the file is empty (chunks may then be null), then the close.
  void Build(const std::shared_ptr<Work>& open, const std::shared_ptr<Work>& chunks);

 private:
  const std::shared_ptr<TransferSharedFileData> fileData_;
};

}  // namespace kiv
