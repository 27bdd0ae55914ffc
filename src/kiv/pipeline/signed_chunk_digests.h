// Where a file's works find the signed SHA-256 of its chunks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kiv/manifest/manifest_index.h"
#include "kiv/pipeline/transfer_shared_file_data.h"

namespace kiv {

class FileManifest;
class TransferWorkInterface;

// The SHA-256 of every chunk of file from the package's verified statement, in chunk order;
// null without trusted keys. With trusted keys a statement that does not cover the file chunk
// for chunk is a broken precondition (acquisition refuses such a package): std::logic_error,
// never a file left unchecked.
std::shared_ptr<const TransferSharedFileData::ChunkDigests> SignedChunkDigests(
    TransferWorkInterface& workInterface, const FileManifest& file);

// The digest of chunk index of the file, when it has one.
std::optional<trust::Sha256Digest> ChunkDigestAt(const TransferSharedFileData& fileData,
                                                 ChunkIndex index);

}  // namespace kiv
