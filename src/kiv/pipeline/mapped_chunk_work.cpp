// The chunk works' shared sequence: map, page in, the subclass's step, release.
#include "kiv/pipeline/mapped_chunk_work.h"

#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/create_chunk_map_work.h"
#include "kiv/pipeline/prefetch_chunk_work.h"
#include "kiv/pipeline/release_chunk_map_work.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

MappedChunkWork::MappedChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                 std::shared_ptr<TransferSharedFileData> fileData,
                                 uint64_t lowerBound, uint64_t upperBound,
                                 uint32_t expectedChecksum,
                                 std::optional<trust::Sha256Digest> expectedDigest)
    : TransferWork(std::move(workInterface)),
      SequentialWork(GetWorkInterface()->GetBehavior().logManager, 4),
      mapData_(std::make_shared<TransferSharedMapData>(
          std::move(fileData), lowerBound, upperBound, expectedChecksum,
          GetWorkInterface()->GetProgressUpdater(), expectedDigest)) {
  // Only map creation and prefetch are queued here. The release child is added by Then, so a
  // subclass that never calls Then leaves the chain ending after prefetch.
  const auto& wi = GetWorkInterface();
  AddChild(std::make_shared<CreateChunkMapWork>(wi, mapData_));
  AddChild(std::make_shared<PrefetchChunkWork>(wi, mapData_));
}

void MappedChunkWork::Then(const std::shared_ptr<Work>& step) {
  // The subclass's step runs after prefetch, and the release is queued right behind it, so the
  // mapping is dropped only once that step has finished.
  AddChild(step);
  AddChild(std::make_shared<ReleaseChunkMapWork>(GetWorkInterface(), mapData_));
}

}  // namespace kiv
