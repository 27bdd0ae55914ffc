// The listing and the destination look-up over a record store the caller has, as the transfer
// service uses them with its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kiv/engine/stored_transfers.h"

namespace kiv {

template <typename T>
class ManifestStore;
class TransferManifest;

bool ListStoredTransfers(ManifestStore<TransferManifest>& store,
                         const std::filesystem::path& recordsFolder,
                         std::vector<StoredTransferEntry>& entries, std::string& failure);
std::string StoredDestination(ManifestStore<TransferManifest>& store,
                              const std::string& transferId);

}  // namespace kiv
