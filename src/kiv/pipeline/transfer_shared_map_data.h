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
  // counted there.
  void Rewind();
  // Blames the node at this node-list index for bytes that failed the check.
  void MarkBadNode(uint32_t index);

  uint64_t Length() const { return upperBound - lowerBound + 1; }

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

  // The fields below are used by one work of the chunk at a time, in sequence order; the
  // writer of a request runs on that work's thread. creditedBytes is atomic because the work
  // log describes the request work (and with it this count) on its own threads.
  std::atomic<uint64_t> creditedBytes{0};
  uint32_t badNodeMask = 0;
  uint32_t badNodeCount = 0;
  uint32_t nodeIndex = 0;
  http::RequestResult lastResult{http::State::Idle, 0};
  uint64_t endPosition = 0;

 private:
  mutable std::mutex viewLock_;
  std::shared_ptr<file::MemoryMappedData> view_;
  bool writtenDigestKept_ = false;
};

// Lowercase hexadecimal without leading zeros or prefix, as checksums are written in logs.
std::string ChecksumToHex(uint32_t value);

}  // namespace kiv
