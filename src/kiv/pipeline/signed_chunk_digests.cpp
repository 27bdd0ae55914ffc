// Finding the signed SHA-256 of a file's chunks.
#include "kiv/pipeline/signed_chunk_digests.h"

#include <stdexcept>

#include "kiv/manifest/file_manifest.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_work_interface.h"
#include "kiv/trust/signed_statement.h"

namespace kiv {

std::shared_ptr<const TransferSharedFileData::ChunkDigests> SignedChunkDigests(
    TransferWorkInterface& workInterface, const FileManifest& file) {
  const std::shared_ptr<const trust::Statement> statement = workInterface.GetPackageStatement();
  // A missing statement is accepted only when no trusted keys are configured. In that case null
  // tells the file works there is nothing to check chunks against.
  if (!statement) {
    if (!workInterface.GetBehavior().settings.trustedKeys.empty()) {
      throw std::logic_error("SignedChunkDigests called but the package of " + file.GetPath() +
                             " has no verified statement");
    }
    return nullptr;
  }
  for (const trust::FileDigests& signedFile : statement->files) {
    // Entries are matched by exact path, and the first entry with the file's path decides.
    if (signedFile.path != file.GetPath()) continue;
    // A count mismatch breaks out to the throw below instead of searching further. For example, a
    // file of 3 chunks signed with 2 digests throws.
    if (signedFile.chunks.size() != file.GetChunkCount()) break;
    // Shares the statement's own list: no copy of the digests per file.
    return std::shared_ptr<const TransferSharedFileData::ChunkDigests>(statement,
                                                                       &signedFile.chunks);
  }
  // This is reached both when no entry has the path and when the matching entry's chunk count
  // differs.
  throw std::logic_error("SignedChunkDigests called but the statement does not cover " +
                         file.GetPath() + " chunk for chunk");
}

std::optional<trust::Sha256Digest> ChunkDigestAt(const TransferSharedFileData& fileData,
                                                 ChunkIndex index) {
  // Without digests (no trusted keys), a chunk simply has nothing to be checked against: nullopt,
  // no throw.
  if (!fileData.chunkDigests) return std::nullopt;
  // An index past the list is a broken precondition, not a missing digest. For example, index 5 of
  // a file with 5 digests throws.
  if (index.Value() >= fileData.chunkDigests->size()) {
    throw std::logic_error("ChunkDigestAt called but " + fileData.filePath +
                           " has no digest of chunk " + std::to_string(index.Value()));
  }
  return (*fileData.chunkDigests)[index.Value()];
}

}  // namespace kiv
