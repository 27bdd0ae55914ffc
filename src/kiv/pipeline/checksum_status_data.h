// The detail of a chunk whose bytes did not match their checksum or their signed SHA-256: what
// was found and the chunk's record (bounds, last request, blamed nodes), for the log and the
// transfer's error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kiv/transfer/transfer_status_data.h"
#include "kiv/trust/sha256.h"

namespace kiv {

class TransferSharedMapData;

class ChecksumStatusData : public TransferStatusData {
 public:
  // actualDigest: the SHA-256 found, for a chunk with a signed digest.
  ChecksumStatusData(uint32_t actualChecksum, std::shared_ptr<TransferSharedMapData> chunk,
                     std::optional<trust::Sha256Digest> actualDigest = std::nullopt)
      : actualChecksum_(actualChecksum), chunk_(std::move(chunk)), actualDigest_(actualDigest) {}

  TransferError ToTransferError() const override { return TransferError::ChecksumMismatch; }
  // Writes "actualChecksum" (lowercase hexadecimal), and "actualSha256" when there is one.
  void Describe(boost::property_tree::ptree& tree) const override;
  // error|6|fileSize|lowerBound|bytes written|last bytesWritten|last HTTP code|bad nodes|
  // last ip|expected|actual
  std::string ToString() const override;
  // "<file> does not match its checksum in the chunk at bytes <first> to <last>", or, when the
  // checksum matched but the SHA-256 did not, "<file> does not match its signed digest in the
  // chunk at bytes <first> to <last>".
  std::string GetReason() const override;
  // Whether the CRC-32 matched and only the signed SHA-256 failed.
  bool IsDigestMismatch() const;

  uint32_t GetActualChecksum() const { return actualChecksum_; }
  const std::shared_ptr<TransferSharedMapData>& GetChunk() const { return chunk_; }

 private:
  const uint32_t actualChecksum_;
  const std::shared_ptr<TransferSharedMapData> chunk_;
  const std::optional<trust::Sha256Digest> actualDigest_;
};

}  // namespace kiv
