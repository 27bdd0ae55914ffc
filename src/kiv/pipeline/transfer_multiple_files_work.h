// The file level of a download: the package's run files one after another, then the other
// files several at a time.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/sequential_work.h"

namespace kiv {

class TransferMultipleFilesWork : public TransferWork, public SequentialWork {
 public:
  // Reads the transfer's package; std::logic_error without a package or when it has no files.
  explicit TransferMultipleFilesWork(std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
};

}  // namespace kiv
