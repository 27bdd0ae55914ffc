// One chunk of a file: map, page in, one step on the mapped bytes (fetch, or check), release.
// The download's and the verification's chunk works differ only in that step.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kiv/pipeline/transfer_work.h"
#include "kiv/trust/sha256.h"
#include "kiv/work/sequential_work.h"

namespace kiv {

class TransferSharedFileData;
class TransferSharedMapData;

class MappedChunkWork : public TransferWork, public SequentialWork {
 public:
  // A work of every chunk, never important: its ordinary completions are not described.
  bool CanBeImportant() const override { return false; }

  const std::shared_ptr<TransferSharedMapData>& GetMapData() const { return mapData_; }

 protected:
  // The chunk covers [lowerBound, upperBound] of the file; a signed package gives its SHA-256.
  // Adds the map and page-in steps; the subclass adds its own step with Then.
  MappedChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
                  std::shared_ptr<TransferSharedFileData> fileData, uint64_t lowerBound,
                  uint64_t upperBound, uint32_t expectedChecksum,
                  std::optional<trust::Sha256Digest> expectedDigest);
  // Adds step on the mapped chunk, then the release of the mapping.
  void Then(const std::shared_ptr<Work>& step);

 private:
  const std::shared_ptr<TransferSharedMapData> mapData_;
};

}  // namespace kiv
