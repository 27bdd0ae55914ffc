// Reading which chunks of an installed file already hold the package's bytes.
#include "kiv/pipeline/posix/installed_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "kiv/file/crc32.h"
#include "kiv/file/error_mapping.h"
#include "kiv/file/exceptions.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/pipeline/chunk_layout.h"

namespace kiv::posix {

namespace {

std::vector<bool> Verify(int fd, const std::string& name, uint64_t size, uint32_t chunkSize,
                         const std::vector<uint32_t>& checksums,
                         const std::vector<trust::Sha256Digest>* digests, uint64_t* onDiskSize,
                         const ChunkReadObserver* observer) {
  // ChunkCount sets how many entries the answer has, whether or not the file on disk reaches them.
  const uint32_t count = FileManifest::ChunkCount(chunkSize, size);
  std::vector<bool> good(count, false);
  // With fewer checksums than chunks nothing is read and every chunk stays false; onDiskSize is
  // then left as the caller set it.
  if (checksums.size() < count) return good;
  struct stat status = {};
  if (fstat(fd, &status) != 0) {
    file::ThrowForErrno(errno, "stat the installed " + name);
  }
  if (onDiskSize) *onDiskSize = static_cast<uint64_t>(status.st_size);
  const uint64_t onDisk = static_cast<uint64_t>(status.st_size);
  // Sequential reads: the kernel reads ahead of the checksums.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<uint8_t> buffer;
  trust::Sha256 sha;
  for (uint32_t i = 0; i < count; ++i) {
    ChunkBounds bounds{static_cast<uint64_t>(i) * chunkSize, 0};
    // The last chunk is cut at the file's size: chunkSize 4 and size 10 give chunk 2 the bytes
    // 8..9, a length of 2.
    bounds.upperBound = std::min<uint64_t>(bounds.lowerBound + chunkSize, size) - 1;
    // A chunk whose last byte the file on disk does not reach ends the scan, leaving it and every
    // later chunk false.
    if (bounds.upperBound >= onDisk) break;
    const uint64_t length = bounds.upperBound - bounds.lowerBound + 1;
    buffer.resize(static_cast<size_t>(length));
    size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t read = pread(fd, buffer.data() + got, buffer.size() - got,
                                 static_cast<off_t>(bounds.lowerBound + got));
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) file::ThrowForErrno(errno, "read the installed " + name);
      // End of file before the chunk is whole means the file shrank since fstat; the length check
      // after the loop then stops the scan.
      if (read == 0) break;
      got += static_cast<size_t>(read);
    }
    if (got != buffer.size()) break;
    good[i] = file::Crc32(buffer.data(), buffer.size()) == checksums[i];
    // Only a chunk whose CRC-32 already matches has its SHA-256 computed; with digests given, a
    // chunk past the end of that list fails.
    if (good[i] && digests) {
      if (i < digests->size()) {
        sha.Update(buffer.data(), buffer.size());
        good[i] = sha.Finish() == (*digests)[i];
      } else {
        good[i] = false;
      }
    }
    // The observer hears of every chunk judged, good or bad; its false stops the scan here and the
    // chunks after stay false.
    if (observer && !(*observer)(length)) break;
  }
  return good;
}

}  // namespace

std::vector<bool> VerifyInstalledChunks(int fd, const FileManifest& file,
                                        const std::vector<trust::Sha256Digest>* digests) {
  CheckedChunkCount(file);
  return Verify(fd, file.GetPath(), file.GetSize(), file.GetChunkSize(), file.GetChecksums(),
                digests, nullptr, nullptr);
}

std::vector<bool> VerifyInstalledChunks(int fd, const FileManifest& file,
                                        const std::vector<trust::Sha256Digest>* digests,
                                        const ChunkReadObserver& observer) {
  CheckedChunkCount(file);
  // An empty observer function is passed on as null, so Verify makes no call.
  return Verify(fd, file.GetPath(), file.GetSize(), file.GetChunkSize(), file.GetChecksums(),
                digests, nullptr, observer ? &observer : nullptr);
}

bool InstalledFileMatches(int fd, uint64_t size, uint32_t chunkSize,
                          const std::vector<uint32_t>& checksums) {
  uint64_t onDisk = 0;
  const std::vector<bool> good =
      Verify(fd, "file", size, chunkSize, checksums, nullptr, &onDisk, nullptr);
  // Comparing sizes catches a file longer than size, whose chunks can all match while trailing
  // bytes remain.
  if (onDisk != size) return false;
  for (const bool chunk : good) {
    if (!chunk) return false;
  }
  return true;
}

}  // namespace kiv::posix
