#include "kiv/pipeline/transfer_shared_map_data.h"

#include <boost/property_tree/ptree.hpp>
#include <cstdio>

#include "kiv/file/memory_mapped_data.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/transfer/transfer_progress_updater.h"
#include "kiv/trust/running_sha256.h"

namespace kiv {

std::string ChecksumToHex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

TransferSharedMapData::TransferSharedMapData(std::shared_ptr<TransferSharedFileData> fileData,
                                             uint64_t lowerBound, uint64_t upperBound,
                                             uint32_t expectedChecksum,
                                             std::shared_ptr<TransferProgressUpdater> progress,
                                             std::optional<trust::Sha256Digest> expectedDigest)
    : fileData(std::move(fileData)),
      lowerBound(lowerBound),
      upperBound(upperBound),
      expectedChecksum(expectedChecksum),
      progress(std::move(progress)),
      expectedDigest(expectedDigest),
      writtenDigest(expectedDigest ? std::make_shared<trust::RunningSha256>() : nullptr),
      endPosition(lowerBound) {}

TransferSharedMapData::~TransferSharedMapData() = default;

void TransferSharedMapData::Describe(boost::property_tree::ptree& tree) const {
  if (fileData) fileData->Describe(tree);
  tree.put("lowerBound", lowerBound);
  tree.put("upperBound", upperBound);
  tree.put("expectedChecksum", ChecksumToHex(expectedChecksum));
  if (expectedDigest) tree.put("expectedSha256", trust::ToHex(*expectedDigest));
  tree.put("fileProgressBytes", creditedBytes.load());
}

std::shared_ptr<file::MemoryMappedData> TransferSharedMapData::GetView() const {
  std::lock_guard lock(viewLock_);
  return view_;
}

void TransferSharedMapData::SetView(std::shared_ptr<file::MemoryMappedData> view) {
  const bool kept = view && writtenDigest && view->KeepWrittenDigest(writtenDigest);
  std::shared_ptr<file::MemoryMappedData> old;
  {
    std::lock_guard lock(viewLock_);
    old.swap(view_);
    view_ = std::move(view);
    writtenDigestKept_ = kept;
  }
  // The old view flushes and unmaps as it goes, outside the lock.
}

bool TransferSharedMapData::WrittenDigestKept() const {
  std::lock_guard lock(viewLock_);
  return writtenDigestKept_;
}

void TransferSharedMapData::Rewind() {
  if (auto view = GetView()) view->Seek(lowerBound);
  const uint64_t credited = creditedBytes.exchange(0);
  if (credited != 0 && progress) progress->RemoveProgressBytes(credited);
}

void TransferSharedMapData::MarkBadNode(uint32_t index) {
  const uint32_t bit = 1u << (index % 32);
  if ((badNodeMask & bit) == 0) {
    badNodeMask |= bit;
    ++badNodeCount;
  }
}

}  // namespace kiv
