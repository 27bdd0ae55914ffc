// Opens a file of the download. The installed file (if any) is read, never written: when every
// chunk of it verifies nothing more happens; otherwise the file's bytes go to a hidden temporary
// file beside it (created and given the file's size, or adopted from an earlier transfer of the
// same version), into which the installed file's verified chunks are copied. The commit at the
// end of the package renames it over the final name.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/simple_work.h"

namespace kiv {

class FileManifest;
class TransferSharedFileData;

class OpenAndAllocateFileWork : public TransferWork, public SimpleWork {
 public:
  OpenAndAllocateFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                          std::shared_ptr<TransferSharedFileData> fileData,
                          std::shared_ptr<const FileManifest> file);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  WorkStatus ExecuteTask() override;
  void Interrupt() override {}

 private:
  // False when the opened file is one that another entry of the package already opened.
  bool OpenAndAllocate();

  const std::shared_ptr<TransferSharedFileData> fileData_;
  const std::shared_ptr<const FileManifest> file_;
};

}  // namespace kiv
