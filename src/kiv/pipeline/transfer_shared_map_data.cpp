// What the works of one chunk share: bounds, checksums, view, progress and blamed nodes.
#include "kiv/pipeline/transfer_shared_map_data.h"

#include <boost/property_tree/ptree.hpp>
#include <cstdio>

#include "kiv/file/memory_mapped_data.h"
#include "kiv/pipeline/chunk_request_report.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/transfer/transfer_progress_updater.h"
#include "kiv/trust/running_sha256.h"

namespace kiv {

// Nine bytes hold up to eight hexadecimal digits plus the terminator. For example, 0x00ABCDEF
// becomes "abcdef", and 0 becomes "0".
std::string ChecksumToHex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

// writtenDigest exists only when expectedDigest is given, so unsigned chunks never compute a
// SHA-256. endPosition_ starts at lowerBound, which ContinueFrom treats as nothing kept.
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
      endPosition_(lowerBound) {}

TransferSharedMapData::~TransferSharedMapData() = default;

void TransferSharedMapData::Describe(boost::property_tree::ptree& tree) const {
  if (fileData) fileData->Describe(tree);
  tree.put("lowerBound", lowerBound);
  tree.put("upperBound", upperBound);
  tree.put("expectedChecksum", ChecksumToHex(expectedChecksum));
  if (expectedDigest) tree.put("expectedSha256", trust::ToHex(*expectedDigest));
  tree.put("fileProgressBytes", creditedBytes_.load());
}

std::shared_ptr<file::MemoryMappedData> TransferSharedMapData::GetView() const {
  std::lock_guard lock(viewLock_);
  return view_;
}

void TransferSharedMapData::SetView(std::shared_ptr<file::MemoryMappedData> view) {
  // Decided before the lock is taken. It is false for a null view, for an unsigned chunk, or when
  // the view declines to keep the digest.
  const bool kept = view && writtenDigest && view->KeepWrittenDigest(writtenDigest);
  std::shared_ptr<file::MemoryMappedData> old;
  {
    std::lock_guard lock(viewLock_);
    // The old view is swapped out so that its release happens when old leaves scope, after the
    // lock is gone.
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
  endPosition_ = lowerBound;
  pieces_ = 0;
  // exchange(0) reads and clears the count in one step, so the bytes are taken back from progress
  // only once.
  const uint64_t credited = creditedBytes_.exchange(0);
  if (credited != 0 && progress) progress->RemoveProgressBytes(credited);
}

void TransferSharedMapData::Credit(uint64_t bytes) {
  if (bytes == 0) return;
  creditedBytes_ += bytes;
  if (progress) {
    progress->AddProgressBytes(bytes);
    progress->AddDownloadedBytes(bytes);
  }
}

// Brings the credited count to exactly the chunk's length. For example, with a length of 1000, a
// credit of 1200 from overlapping pieces removes 200, while a credit of 0 for a present chunk adds
// 1000. Verified bytes then rise by 1000 once.
void TransferSharedMapData::SettleVerified() {
  const uint64_t length = Length();
  const uint64_t credited = creditedBytes_.exchange(length);
  if (!progress) return;
  if (credited < length) {
    progress->AddProgressBytes(length - credited);
  } else if (credited > length) {
    progress->RemoveProgressBytes(credited - length);
  }
  progress->AddVerifiedBytes(length);
}

void TransferSharedMapData::RejectBytes() {
  // Computed before Rewind, which resets pieces_ to 0. Blame falls only on a request that reported
  // Success and supplied all the bytes alone.
  const bool blame = lastResult_.state == http::State::Success && pieces_ <= 1;
  Rewind();
  if (blame) MarkBadNode(nodeIndex_);
}

void TransferSharedMapData::RecordAttempt(uint32_t nodeIndex, const http::RequestResult& result,
                                          uint64_t endPosition) {
  nodeIndex_ = nodeIndex;
  lastResult_ = result;
  // A request that wrote nothing does not count as a piece.
  if (result.bytesWritten != 0) ++pieces_;
  endPosition_ = endPosition;
}

uint64_t TransferSharedMapData::ContinueFrom() const {
  // Only a superseded request leaves bytes that are known good so far; any other ending may
  // have left a broken tail, and the chunk starts over.
  if (lastResult_.state != http::State::Superseded) return lowerBound;
  // An end outside (lowerBound, upperBound] keeps nothing. For example, with bounds 0..999, a
  // superseded request that stopped at 400 resumes from 400, while one that stopped at 0 or 1200
  // starts over at 0.
  if (endPosition_ <= lowerBound || endPosition_ > upperBound) return lowerBound;
  return endPosition_;
}

void TransferSharedMapData::HoldReport(std::unique_ptr<ChunkRequestReport> report) {
  held_ = std::move(report);
}

std::unique_ptr<ChunkRequestReport> TransferSharedMapData::TakeHeldReport() {
  return std::move(held_);
}

void TransferSharedMapData::MarkBadNode(uint32_t index) {
  // The index wraps modulo 32, so indices 3 and 35 share bit 3. The count rises only the first
  // time a bit is set, so repeated blame of one node counts once.
  const uint32_t bit = 1u << (index % 32);
  if ((badNodeMask_ & bit) == 0) {
    badNodeMask_ |= bit;
    ++badNodeCount_;
  }
}

}  // namespace kiv
