// Downloads a list of files one at a time, in list order (the package's run files).
#pragma once

#include <memory>

#include "kiv/manifest/package_manifest.h"
#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/sequential_work.h"

namespace kiv {

class SequentialTransferMultipleFilesWork : public TransferWork, public SequentialWork {
 public:
  // std::logic_error for an empty list.
  SequentialTransferMultipleFilesWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                      const FileManifestList& files);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
};

}  // namespace kiv
