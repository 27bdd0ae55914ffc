// One chunk of a download: map, page in, fetch unless it already verifies, release.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kiv/pipeline/mapped_chunk_work.h"

namespace kiv {

class TransferSingleChunkWork : public MappedChunkWork {
 public:
  // The chunk covers [lowerBound, upperBound] of the file; a signed package gives its SHA-256.
  TransferSingleChunkWork(std::shared_ptr<TransferWorkInterface> workInterface,
                          std::shared_ptr<TransferSharedFileData> fileData, uint64_t lowerBound,
                          uint64_t upperBound, uint32_t expectedChecksum,
                          std::optional<trust::Sha256Digest> expectedDigest = std::nullopt);

  // "name", "transferId".
  void Describe(boost::property_tree::ptree& tree) const override;
};

}  // namespace kiv
