// What the works of one chunk share: the chunk's bounds and checksum (and, for a signed package,
// its SHA-256 with the running digest of the bytes written), its view, the bytes
// it has counted into the transfer's progress, the nodes blamed for bad bytes and the last
// request's outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "kiv/http/request.h"
#include "kiv/trust/sha256.h"
#include "kiv/work/work_descriptor.h"

namespace kiv::file {
class MemoryMappedData;
}

namespace kiv::trust {
class RunningSha256;
}

namespace kiv {

struct ChunkRequestReport;
class TransferProgressUpdater;
class TransferSharedFileData;

class TransferSharedMapData : public WorkDescriptor {
 public:
  TransferSharedMapData(std::shared_ptr<TransferSharedFileData> fileData, uint64_t lowerBound,
                        uint64_t upperBound, uint32_t expectedChecksum,
                        std::shared_ptr<TransferProgressUpdater> progress,
                        std::optional<trust::Sha256Digest> expectedDigest = std::nullopt);
  ~TransferSharedMapData() override;

  // The file's description, then "lowerBound", "upperBound", "expectedChecksum" (lowercase
  // hexadecimal), "expectedSha256" for a signed chunk, and "fileProgressBytes".
  void Describe(boost::property_tree::ptree& tree) const override;

  // The view is guarded: the single-file work's destructor drops it from whatever thread
  // releases the tree, while a chunk work may still hold it.
  std::shared_ptr<file::MemoryMappedData> GetView() const;
  // A signed chunk's view keeps the running SHA-256 of the bytes written through it, where the
  // view can (WrittenDigestKept tells).
  void SetView(std::shared_ptr<file::MemoryMappedData> view);
  void DropView() { SetView(nullptr); }
  // Whether the current view feeds writtenDigest (else a written chunk is read back).
  bool WrittenDigestKept() const;

  // Puts the view back at lowerBound and takes back from progress whatever this chunk had
  // counted there; a chunk continued from several nodes starts over as one piece.
  void Rewind();
  // Counts bytes a request wrote into the view into the transfer's progress (the request's
  // writer, on the request's thread).
  void Credit(uint64_t bytes);
  // The chunk verified: it counts exactly its length in progress, and once in verified bytes.
  void SettleVerified();
  // The chunk failed its check: rewinds it and blames the node that served the last request if
  // it claimed success and served the whole chunk alone (bytes of two nodes blame neither).
  void RejectBytes();

  // The outcome of a request for this chunk: the node-list index of its node, its result and
  // where the view stood after it. A superseded request's bytes stay, and the chunk's next
  // request asks only for the rest (ContinueFrom).
  void RecordAttempt(uint32_t nodeIndex, const http::RequestResult& result, uint64_t endPosition);
  // Where the next request starts: lowerBound, or the end of the bytes kept from a superseded
  // request (short of upperBound + 1).
  uint64_t ContinueFrom() const;
  // Whether the bytes in the view came from more than one node.
  bool IsAssembled() const { return pieces_ > 1; }

  // A successful request's outcome, held until the chunk's check judges its bytes; the check
  // takes it and tells the node's statistics and the chooser.
  void HoldReport(std::unique_ptr<ChunkRequestReport> report);
  std::unique_ptr<ChunkRequestReport> TakeHeldReport();

  // Blames the node at this node-list index for bytes that failed the check.
  void MarkBadNode(uint32_t index);

  uint64_t Length() const { return upperBound - lowerBound + 1; }
  uint64_t CreditedBytes() const { return creditedBytes_.load(); }
  uint32_t BadNodeMask() const { return badNodeMask_; }
  uint32_t BadNodeCount() const { return badNodeCount_; }
  uint32_t NodeIndex() const { return nodeIndex_; }
  const http::RequestResult& LastResult() const { return lastResult_; }
  uint64_t EndPosition() const { return endPosition_; }
  // No request has been made for the chunk yet.
  bool IsUntried() const { return lastResult_.state == http::State::Idle; }

  const std::shared_ptr<TransferSharedFileData> fileData;
  const uint64_t lowerBound;
  const uint64_t upperBound;
  const uint32_t expectedChecksum;
  const std::shared_ptr<TransferProgressUpdater> progress;
  // The chunk's SHA-256 from the package's signed statement: the chunk must match it as well as
  // expectedChecksum. Without trusted keys there is none and no SHA-256 is computed.
  const std::optional<trust::Sha256Digest> expectedDigest;
  // With expectedDigest: the SHA-256 of the current pass of writes through the view.
  const std::shared_ptr<trust::RunningSha256> writtenDigest;

 private:
  // Used by one work of the chunk at a time, in sequence order; the writer of a request runs on
  // that work's thread. creditedBytes_ is atomic because the work log describes the request
  // work (and with it this count) on its own threads.
  std::atomic<uint64_t> creditedBytes_{0};
  uint32_t badNodeMask_ = 0;
  uint32_t badNodeCount_ = 0;
  uint32_t nodeIndex_ = 0;
  http::RequestResult lastResult_{http::State::Idle, 0};
  uint64_t endPosition_;
  // Requests whose bytes the view holds since the last rewind.
  uint32_t pieces_ = 0;
  std::unique_ptr<ChunkRequestReport> held_;
  mutable std::mutex viewLock_;
  std::shared_ptr<file::MemoryMappedData> view_;
  bool writtenDigestKept_ = false;
};

// Lowercase hexadecimal without leading zeros or prefix, as checksums are written in logs.
std::string ChecksumToHex(uint32_t value);

}  // namespace kiv
