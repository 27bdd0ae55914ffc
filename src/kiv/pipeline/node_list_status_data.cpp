// Description of an acquired node list.
#include "kiv/pipeline/node_list_status_data.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/manifest/node_list_manifest.h"

namespace kiv {

void NodeListStatusData::Describe(boost::property_tree::ptree& tree) const {
  if (!nodeList_) {
    tree.put("nodes", "null");
    return;
  }
  tree.put("count", nodeList_->GetNodes().size());
}

}  // namespace kiv
