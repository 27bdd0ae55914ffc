// Fetches the package manifest and the node list at the same time.
#pragma once

#include <memory>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/work/parallel_work.h"

namespace kiv {

class GetManifestsWork : public TransferWork, public ParallelWork {
 public:
  // Children: GetPackageManifestWork, GetNodeListWork.
  explicit GetManifestsWork(std::shared_ptr<TransferWorkInterface> workInterface);

  // "name", then the transfer's parameters.
  void Describe(boost::property_tree::ptree& tree) const override;
};

}  // namespace kiv
