// Status detail of the work that acquired the node list: the list itself, which the transfer
// stores when the work succeeds.
#pragma once

#include <memory>

#include "kiv/work/work_status_data.h"

namespace kiv {

class NodeListManifest;

class NodeListStatusData : public virtual WorkStatusData {
 public:
  explicit NodeListStatusData(std::shared_ptr<NodeListManifest> nodeList);

  // "count" = the number of nodes; without a list "nodes" = "null".
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<NodeListManifest>& GetNodeList() const { return nodeList_; }

 private:
  std::shared_ptr<NodeListManifest> nodeList_;
};

}  // namespace kiv
