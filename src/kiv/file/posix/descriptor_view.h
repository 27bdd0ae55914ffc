// The view of one chunk of a file on its descriptor: writes go to the file with pwrite at their
// position as they arrive, and a pass that writes the chunk whole from its start keeps a running
// checksum (and, when asked, a running digest) of exactly the bytes pwrite took, so a just-written chunk is checked without being
// read back. Visit reads the chunk back with pread in blocks into a per-thread
// buffer, and a chunk lying wholly in a hole of the file reads as zeros without being read. No
// page of the file is mapped, so memory stays at one block per thread whatever the chunk size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kiv/file/memory_mapped_data.h"
#include "kiv/file/posix/unique_fd.h"

namespace kiv::file::posix {

class DescriptorView : public MemoryMappedData {
 public:
  // [first, last] of the file behind descriptor, which was opened for fileSize bytes: a file
  // found shorter than that has shrunk under the transfer. The descriptor closes when its last
  // holder (the shared file or one of its views) goes, so a view may outlive its shared file.
  DescriptorView(std::shared_ptr<const UniqueFd> descriptor, uint64_t fileSize,
                 uint64_t first, uint64_t last);

  uint64_t Tell() override { return position_; }
  // Seeking to first starts a new pass of writes (and with it a new running checksum).
  void Seek(uint64_t position) override;
  // At most 4096 bytes per call.
  uint32_t Read(void* buffer, uint32_t size) override;
  // All of buffer or an exception: a failed or short write leaves the position where it was.
  // A file found shorter than fileSize is InvalidMapException, nothing written.
  uint32_t Write(const void* buffer, uint32_t size) override;
  void Visit(const Visitor& visitor) override;
  // Starts reading the chunk in, unless it lies in a hole.
  void Fetch() override;
  std::optional<uint32_t> WrittenChecksum() override;
  bool KeepWrittenDigest(std::shared_ptr<RunningDigest> digest) override;

  // Whether [first, last] lies wholly in a hole of the file (reads as zeros, holds no data).
  bool InHole() const;

 private:
  std::string Describe(const char* operation) const;
  // Throws InvalidMapException when the file ends before fileSize_.
  void CheckNotShrunk(const char* operation) const;
  [[noreturn]] void ThrowIoError(int error, const char* operation) const;

  const std::shared_ptr<const UniqueFd> descriptor_;
  const uint64_t fileSize_;
  uint64_t position_;
  // The running checksum of the bytes written from first up to writtenEnd_ in one unbroken
  // pass; a write that fails, falls short or does not continue at writtenEnd_ clears
  // writtenUnbroken_ until the next Seek to first.
  uint32_t writtenCrc_ = 0;
  uint64_t writtenEnd_;
  bool writtenUnbroken_ = true;
  // Takes the bytes of the pass beside writtenCrc_, when the chunk is checked against a digest.
  std::shared_ptr<RunningDigest> writtenDigest_;
};

}  // namespace kiv::file::posix
