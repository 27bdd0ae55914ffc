// Carries the node list from the work that acquired it to the transfer.
#pragma once

#include <memory>

#include "kiv/work/work_status_data.h"

namespace kiv {

class NodeListManifest;

class NodeListStatusData : public virtual WorkStatusData {
 public:
  explicit NodeListStatusData(std::shared_ptr<NodeListManifest> nodeList)
      : nodeList_(std::move(nodeList)) {}

  // Writes "count" (the number of nodes), or "nodes" = "null" without a list.
  void Describe(boost::property_tree::ptree& tree) const override;

  const std::shared_ptr<NodeListManifest>& GetNodeList() const { return nodeList_; }

 private:
  const std::shared_ptr<NodeListManifest> nodeList_;
};

}  // namespace kiv
