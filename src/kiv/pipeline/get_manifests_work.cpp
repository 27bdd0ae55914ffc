// The parallel acquisition of the package manifest and the node list.
#include "kiv/pipeline/get_manifests_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/get_node_list_work.h"
#include "kiv/pipeline/get_package_manifest_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// Both children share this transfer's work interface and report their results through its
// callbacks; Reserve matches the two children added.
GetManifestsWork::GetManifestsWork(std::shared_ptr<TransferWorkInterface> workInterface)
    : TransferWork(workInterface), ParallelWork(workInterface->GetBehavior().logManager) {
  Reserve(2);
  AddChild(std::make_shared<GetPackageManifestWork>(workInterface));
  AddChild(std::make_shared<GetNodeListWork>(workInterface));
}

// Unlike its two children, this parent is not marked "important".
void GetManifestsWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("GetManifestsWork"));
  DescribeTransfer(tree);
}

}  // namespace kiv
