// Loading and saving one download node.
#include "kiv/manifest/standard_node_manifest.h"

#include <boost/property_tree/ptree.hpp>
#include <limits>
#include <new>

#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/tree_values.h"

namespace kiv {

StandardNodeManifest::StandardNodeManifest(NodeStatisticsHandle statistics)
    : statistics_(std::move(statistics)) {}

StandardNodeManifest::StandardNodeManifest(std::string nodeId, std::string host, std::string path,
                                           uint32_t weight, NodeStatisticsHandle statistics)
    : nodeId_(std::move(nodeId)),
      host_(std::move(host)),
      path_(std::move(path)),
      weight_(weight),
      statistics_(std::move(statistics)) {}

StandardNodeManifest::~StandardNodeManifest() = default;

// Only a missing slash is added, and the first step makes the string non-empty before back() is
// read. Inner segments stay as they are: "a/b" gives "/a/b/", and "/x/" is unchanged.
std::string StandardNodeManifest::NormalizePath(std::string path) {
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path.push_back('/');
  return path;
}

// Fields are assigned one at a time, so an exception part-way leaves the earlier ones already
// replaced.
void StandardNodeManifest::Load(const boost::property_tree::ptree& tree) {
  try {
    nodeId_ = manifest_detail::RequiredText(tree, "NodeId", "node");
    host_ = manifest_detail::RequiredText(tree, "Host", "node");
    path_ = NormalizePath(manifest_detail::OptionalText(tree, "Path", kDefaultPath));
    const auto weight = tree.find("Weight");
    // Reset before the lookup so that a reload without Weight does not keep the earlier value. An
    // unparsable Weight also reads as 1, but "0" stays 0.
    weight_ = 1;
    if (weight != tree.not_found()) {
      weight_ =
          static_cast<uint32_t>(manifest_detail::ParseUnsigned(weight->second.data(),
                                                               std::numeric_limits<uint32_t>::max())
                                    .value_or(1));
    }
  } catch (const ManifestParseException&) {
    // Parse errors and allocation failures pass through unchanged. Any other std::exception is
    // rethrown as a parse error prefixed "node: ".
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw ManifestParseException(std::string("node: ") + e.what());
  }
  // This check sits outside the try, so its message reaches the caller without the prefix.
  if (nodeId_.empty()) throw ManifestParseException("node: empty NodeId");
  if (host_.empty()) throw ManifestParseException("node: empty Host for " + nodeId_);
}

// The node id is not written, and the host goes under "Node", not "Host".
void StandardNodeManifest::Save(boost::property_tree::ptree& tree) const {
  tree.put("Node", GetHost());
  tree.put("Path", GetPath());
  tree.put("Weight", GetWeight());
  if (const OutputManifest* statistics = statistics_.Record()) statistics->Save(tree);
}

// The copy shares id, host, path and weight, but accounts into the handle given, not this node's.
std::shared_ptr<NodeManifest> StandardNodeManifest::Clone(NodeStatisticsHandle statistics) const {
  return std::make_shared<StandardNodeManifest>(GetNodeId(), GetHost(), GetPath(), GetWeight(),
                                                std::move(statistics));
}

}  // namespace kiv
