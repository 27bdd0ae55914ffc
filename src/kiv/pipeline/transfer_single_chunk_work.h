// One chunk of a download: map, page in, fetch unless it already verifies, release.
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

class TransferSingleChunkWork : public TransferWork, public SequentialWork {
 public:
  // The chunk covers [lowerBound, upperBound] of the file; a signed package gives its SHA-256.
  TransferSingleChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
                          std::shared_ptr<TransferSharedFileData> fileData, uint64_t lowerBound,
                          uint64_t upperBound, uint32_t expectedChecksum,
                          std::optional<trust::Sha256Digest> expectedDigest = std::nullopt);

  // "name", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
  // A work of every chunk or file, never important: its ordinary completions are not described.
  bool CanBeImportant() const override { return false; }

  const std::shared_ptr<TransferSharedMapData>& GetMapData() const { return mapData_; }

 private:
  const std::shared_ptr<TransferSharedMapData> mapData_;
};

}  // namespace kiv
