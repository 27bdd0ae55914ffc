// One file of a verification: open the existing file, check every chunk, close.
#pragma once

#include <memory>

#include "kiv/pipeline/single_file_work.h"

namespace kiv {

class VerifySingleFileWork : public SingleFileWork {
 public:
  // A file of size 0 has no chunk level: it only has to exist with size 0.
  VerifySingleFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                       std::shared_ptr<const FileManifest> file);

  // "name", "important", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
};

}  // namespace kiv
