// The file works' shared sequence: open, chunks, close.
#include "kiv/pipeline/single_file_work.h"

#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/pipeline/close_file_work.h"
#include "kiv/pipeline/signed_chunk_digests.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

// The digests are looked up once, while the work is built. A statement that does not cover the
// file therefore throws std::logic_error from this constructor, not while the work runs.
SingleFileWork::SingleFileWork(std::shared_ptr<TransferWorkInterface> workInterface,
                               const std::shared_ptr<const FileManifest>& file)
    : TransferWork(std::move(workInterface)),
      SequentialWork(GetWorkInterface()->GetBehavior().logManager, 3),
      fileData_(std::make_shared<TransferSharedFileData>(
          file->GetPath(), file->GetSize(), SignedChunkDigests(*GetWorkInterface(), *file))) {}

SingleFileWork::~SingleFileWork() = default;

void SingleFileWork::Build(const std::shared_ptr<Work>& open, const std::shared_ptr<Work>& chunks) {
  AddChild(open);
  // A file of size 0 has no chunks, so chunks may be null and the close follows the open directly.
  if (fileData_->fileSize != 0) AddChild(chunks);
  // The close gets this work's fileData_, the same object GetFileData returns.
  AddChild(std::make_shared<CloseFileWork>(GetWorkInterface(), fileData_));
}

}  // namespace kiv
