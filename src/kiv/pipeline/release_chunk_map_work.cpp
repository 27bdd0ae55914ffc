// Dropping a chunk's view.
#include "kiv/pipeline/release_chunk_map_work.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// TransferWork is the first base, so it is built first and takes the moved pointer. SimpleWork's
// initializer therefore reads it back through GetWorkInterface(), because workInterface itself is
// empty by then.
ReleaseChunkMapWork::ReleaseChunkMapWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                         std::shared_ptr<TransferSharedMapData> chunk)
    : TransferWork(std::move(workInterface)),
      SimpleWork(GetWorkInterface()->GetBehavior().logManager),
      chunk_(std::move(chunk)) {}

void ReleaseChunkMapWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("ReleaseChunkMapWork"));
  DescribeTransferId(tree);
}

WorkStatus ReleaseChunkMapWork::ExecuteTask() {
  try {
    // Only the view goes here. chunk_ still holds the shared map data, so other works sharing the
    // same pointer keep the object, whose descriptor lasts until its last holder lets go.
    chunk_->DropView();
    return WorkStatus(WorkResult::Success);
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
