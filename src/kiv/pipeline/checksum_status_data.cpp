// The detail of a chunk whose bytes did not match, for the log and the transfer's error.
#include "kiv/pipeline/checksum_status_data.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"

namespace kiv {

// "actualSha256" appears only when a digest was passed to the constructor.
void ChecksumStatusData::Describe(boost::property_tree::ptree& tree) const {
  tree.put("actualChecksum", ChecksumToHex(actualChecksum_));
  if (actualDigest_) tree.put("actualSha256", trust::ToHex(*actualDigest_));
}

bool ChecksumStatusData::IsDigestMismatch() const {
  // Requires a signed digest and a matching CRC-32; an actual digest that is absent compares
  // unequal to the expected one, so it also counts as a mismatch.
  return chunk_->expectedDigest && actualChecksum_ == chunk_->expectedChecksum &&
         actualDigest_ != chunk_->expectedDigest;
}

std::string ChecksumStatusData::ToString() const {
  const TransferSharedMapData& c = *chunk_;
  // With no file data the size field reads 0.
  const uint64_t fileSize = c.fileData ? c.fileData->fileSize : 0;
  std::string text = "error|";
  text += std::to_string(static_cast<int>(TransferError::ChecksumMismatch));
  text += "|" + std::to_string(fileSize);
  text += "|" + std::to_string(c.lowerBound);
  // This field is the span from lowerBound to EndPosition(): 1000 to 1500 gives 500.
  text += "|" + std::to_string(c.EndPosition() - c.lowerBound);
  text += "|" + std::to_string(c.LastResult().bytesWritten);
  text += "|" + std::to_string(c.LastResult().httpResponseCode);
  text += "|" + std::to_string(c.BadNodeCount());
  text += "|" + c.LastResult().ip;
  text += "|" + ChecksumToHex(c.expectedChecksum);
  text += "|" + ChecksumToHex(actualChecksum_);
  return text;
}

std::string ChecksumStatusData::GetReason() const {
  const TransferSharedMapData& c = *chunk_;
  // With no file data the reason names "a file".
  const std::string path = c.fileData ? c.fileData->filePath : std::string("a file");
  const char* what =
      IsDigestMismatch() ? " does not match its signed digest" : " does not match its checksum";
  // Both bounds are inclusive, so a 4-byte chunk at 0 reads "0 to 3".
  return path + what + " in the chunk at bytes " +
         std::to_string(c.lowerBound) + " to " + std::to_string(c.upperBound);
}

}  // namespace kiv
