// The detail of a chunk whose bytes did not match their checksum: the checksum found and the
// chunk's record (bounds, last request, blamed nodes), for the log and the transfer's error.
#pragma once

#include <cstdint>
#include <memory>

#include "kiv/transfer/transfer_status_data.h"

namespace kiv {

class TransferSharedMapData;

class ChecksumStatusData : public TransferStatusData {
 public:
  ChecksumStatusData(uint32_t actualChecksum, std::shared_ptr<TransferSharedMapData> chunk)
      : actualChecksum_(actualChecksum), chunk_(std::move(chunk)) {}

  TransferError ToTransferError() const override { return TransferError::ChecksumMismatch; }
  // Writes "actualChecksum" (lowercase hexadecimal).
  void Describe(boost::property_tree::ptree& tree) const override;
  // error|6|fileSize|lowerBound|bytes written|last bytesWritten|last HTTP code|bad nodes|
  // last ip|expected|actual
  std::string ToString() const override;
  // "<file> does not match its checksum in the chunk at bytes <first> to <last>".
  std::string GetReason() const override;

  uint32_t GetActualChecksum() const { return actualChecksum_; }
  const std::shared_ptr<TransferSharedMapData>& GetChunk() const { return chunk_; }

 private:
  const uint32_t actualChecksum_;
  const std::shared_ptr<TransferSharedMapData> chunk_;
};

}  // namespace kiv
