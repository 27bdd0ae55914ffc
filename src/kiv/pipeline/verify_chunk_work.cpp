// Checking a mapped chunk against its CRC-32 and signed SHA-256.
#include "kiv/pipeline/verify_chunk_work.h"

#include <boost/property_tree/ptree.hpp>
#include <optional>

#include "kiv/file/crc32.h"
#include "kiv/file/memory_mapped_data.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/pipeline/checksum_status_data.h"
#include "kiv/pipeline/chunk_request_report.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/pipeline/posix/file_sync.h"
#include "kiv/pipeline/transfer_file_exception_data.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_progress_updater.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/trust/running_sha256.h"
#include "kiv/trust/sha256.h"

namespace kiv {

VerifyChunkWork::VerifyChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
                                 std::shared_ptr<TransferSharedMapData> chunk)
    : TransferWork(std::move(workInterface)),
      SimpleWork(GetWorkInterface()->GetBehavior().logManager),
      chunk_(std::move(chunk)) {}

void VerifyChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("VerifyChunkWork"));
  DescribeTransferId(tree);
}

WorkStatus VerifyChunkWork::ExecuteTask() {
  try {
    TransferSharedMapData& chunk = *chunk_;
    // A chunk of a file this run created holds nothing before its first request: there is
    // nothing to read, it goes straight to the request.
    if (chunk.IsUntried() && chunk.fileData &&
        chunk.fileData->IsNewlyAllocated()) {
      return WorkStatus(WorkResult::Failure);
    }
    const std::shared_ptr<file::MemoryMappedData> view = chunk_->GetView();
    if (!view) {
      return WorkStatus(WorkResult::FatalError,
                        MakeTransferErrorData(TransferError::InternalError,
                                              "VerifyChunkWork::ExecuteTask has no shared map"));
    }
    // A chunk the request wrote whole in one pass checks against the checksum (and, signed,
    // the SHA-256) of the bytes the file took; anything else (data from an earlier run, a
    // broken pass) is read back from the file in one pass for both: what matches here is what
    // the file holds.
    uint32_t actual = 0;
    std::optional<trust::Sha256Digest> actualDigest;
    const std::optional<uint32_t> written = view->WrittenChecksum();
    if (written && (!chunk.expectedDigest || chunk.WrittenDigestKept())) {
      actual = *written;
      if (chunk.expectedDigest) actualDigest = chunk.writtenDigest->Digest();
    } else if (chunk.expectedDigest) {
      trust::Sha256 sha;
      view->Visit([&actual, &sha](const uint8_t* data, uint32_t length) {
        actual = file::Crc32(data, length, actual);
        sha.Update(data, length);
      });
      actualDigest = sha.Finish();
    } else {
      view->Visit([&actual](const uint8_t* data, uint32_t length) {
        actual = file::Crc32(data, length, actual);
      });
    }
    const bool digestMatches = !chunk.expectedDigest || actualDigest == chunk.expectedDigest;
    const bool verified = actual == chunk.expectedChecksum && digestMatches;
    // The request that brought these bytes is told to its node and the chooser now that they
    // are judged.
    SettleChunkRequestReport(GetWorkInterface()->GetBehavior(), chunk.TakeHeldReport(), verified,
                             chunk.IsAssembled());
    if (verified) {
      chunk.SettleVerified();
      // Write-back of the verified chunk starts now, so the file's final flush waits only for
      // the tail.
      if (chunk.fileData) {
        if (auto sync = chunk.fileData->GetSync()) {
          sync->StartWriteBack(chunk.lowerBound, chunk.Length());
        }
      }
      return WorkStatus(WorkResult::Success);
    }
    chunk.RejectBytes();
    return WorkStatus(WorkResult::Failure,
                      std::make_shared<ChecksumStatusData>(actual, chunk_, actualDigest));
  } catch (...) {
    // Whatever else was thrown becomes the work's status, the exception kept in it.
    return MakeFileExceptionStatus(std::current_exception());
  }
}

}  // namespace kiv
