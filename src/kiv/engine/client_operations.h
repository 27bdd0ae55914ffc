// What a client program does beside the transfer service, on the platform's own implementations,
// so that the program itself needs no platform header: the records folder and its listing, a
// stored transfer's destination, the trust state folder made ready, and the destination held
// against other transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv/engine/stored_transfers.h"

namespace kiv {

// The records folder: transfersFolder below the platform's temporary folder.
std::string StoredTransfersFolder(const std::string& transfersFolder);
// ListStoredTransfers and StoredDestination on the platform's file system.
bool ListStoredTransfers(const std::string& transfersFolder,
                         std::vector<StoredTransferEntry>& entries, std::string& failure);
std::string StoredDestination(const std::string& transfersFolder, const std::string& transferId);

// Makes the folder of the accepted sequences and keys ready: true when it did not exist and was
// made now (nothing accepted before is known). Throws trust::SequenceStateException when the
// state there cannot be used.
bool PrepareTrustStateFolder(const std::string& folder);

// One transfer per destination: a lock on the destination folder, held as long as the object
// lives (exclusive for a writer, shared for a verification).
class DestinationHold {
 public:
  enum class Mode : uint8_t { Shared, Exclusive };
  virtual ~DestinationHold() = default;

  // Without waiting: nullptr with *failure empty when another holder is in the way, nullptr with
  // *failure saying why when the lock cannot be taken at all.
  static std::unique_ptr<DestinationHold> TryTake(const std::string& folder, Mode mode,
                                                  std::string* failure);
  // Waits as long as it takes; nullptr only on a failure, which *failure says.
  static std::unique_ptr<DestinationHold> Take(const std::string& folder, Mode mode,
                                               std::string* failure);

 protected:
  DestinationHold() = default;
};

}  // namespace kiv
