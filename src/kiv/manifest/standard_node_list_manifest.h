// The node list read from a node-list document (root element "ArrayOfNodeInfo").
#pragma once

#include <memory>
#include <utility>

#include "kiv/manifest/node_list_manifest.h"

namespace kiv {

class NodeStatisticsMaker;

class StandardNodeListManifest : public NodeListManifest {
 public:
  // Nodes without statistics: a list that is only read (a document checked before it is
  // published, say).
  StandardNodeListManifest() = default;
  // Each node read accounts into fresh statistics of the given maker.
  explicit StandardNodeListManifest(std::shared_ptr<const NodeStatisticsMaker> statistics)
      : statistics_(std::move(statistics)) {}

  // Throws ManifestParseException when the root is missing, a node is invalid or no NodeInfo is
  // present. Nodes of weight 0 are dropped unless every weight is 0; then all weigh 1.
  void Load(const boost::property_tree::ptree& tree) override;

  const NodeManifestList& GetNodes() const override { return nodes_; }

 private:
  std::shared_ptr<const NodeStatisticsMaker> statistics_;
  NodeManifestList nodes_;
};

}  // namespace kiv
