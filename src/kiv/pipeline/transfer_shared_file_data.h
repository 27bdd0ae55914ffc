// What the works of one file share: the open file, its path in the package and its size, and for
// a signed package the SHA-256 of each of its chunks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kiv/trust/sha256.h"
#include "kiv/work/work_descriptor.h"

namespace kiv::file {
class SharedFile;
}

namespace kiv {

namespace posix {
class FileSync;
}

class TransferSharedFileData : public WorkDescriptor {
 public:
  using ChunkDigests = std::vector<trust::Sha256Digest>;

  TransferSharedFileData(std::string filePath, uint64_t fileSize,
                         std::shared_ptr<const ChunkDigests> chunkDigests = nullptr)
      : filePath(std::move(filePath)), fileSize(fileSize), chunkDigests(std::move(chunkDigests)) {}

  // Writes "filePath" and "fileSize".
  void Describe(boost::property_tree::ptree& tree) const override;

  // The open file; empty until an open work has run and again after the close work. Guarded
  // because the single-file work's destructor may clear it from another thread.
  std::shared_ptr<file::SharedFile> GetSharedFile() const;
  void SetSharedFile(std::shared_ptr<file::SharedFile> file);

  // Set by the open work when files are flushed to the disk (the engine's syncFiles): verified
  // chunks start their write-back through it and the close work waits for the rest.
  std::shared_ptr<posix::FileSync> GetSync() const;
  void SetSync(std::shared_ptr<posix::FileSync> sync);

  // A program file that the open work found with content already in it keeps that content and
  // its execute bit until some chunk of it has to be fetched again: from then on execution is
  // banned, until the completed package lifts the ban. The open work arms it; the first chunk
  // that does not verify bans (once; best effort, like the ban of a new file).
  void ArmExecuteBan();
  void BanExecuteIfArmed();
  // Set by the open work when this run created the file or gave it its size: its chunks hold
  // nothing yet, so they are requested without being read first.
  void SetNewlyAllocated(bool value) { newlyAllocated_.store(value, std::memory_order_relaxed); }
  bool IsNewlyAllocated() const { return newlyAllocated_.load(std::memory_order_relaxed); }

  // Where the file's bytes are written until the package commits: a hidden temporary file
  // beside the final name (relative to the destination). Empty when nothing is written: the
  // installed file already verifies whole.
  std::string GetStagedPath() const;
  // Set by the open work: the temporary file, and whether a file stood under the final name.
  void SetStaged(std::string stagedPath, bool existed);
  bool FinalExisted() const;

  // Chunks the open work found or put in place verified (copied from the installed file, or the
  // installed file is whole): the chunk level counts them without reading them again.
  void SetPresentChunks(std::vector<bool> present);
  bool IsChunkPresent(uint32_t chunk) const;

  // Relative to the transfer's destination folder.
  const std::string filePath;
  const uint64_t fileSize;
  // In chunk order; null when the package is not signed (no trusted keys).
  const std::shared_ptr<const ChunkDigests> chunkDigests;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<file::SharedFile> sharedFile_;
  std::shared_ptr<posix::FileSync> sync_;
  bool executeBanArmed_ = false;
  std::string stagedPath_;
  bool finalExisted_ = false;
  std::vector<bool> present_;
  std::atomic<bool> newlyAllocated_{false};
};

}  // namespace kiv
