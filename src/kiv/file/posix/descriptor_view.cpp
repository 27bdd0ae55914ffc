// Chunk views on file descriptors.
#include "kiv/file/posix/descriptor_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "kiv/file/crc32.h"
#include "kiv/file/error_mapping.h"
#include "kiv/file/exceptions.h"
#include "kiv/file/running_digest.h"

namespace kiv::file::posix {
namespace {

constexpr uint32_t kMaxReadBlock = 4096;
// Visit reads this much per pread: large enough that the system call is noise next to the
// checksum, small enough to stay in the CPU cache.
constexpr uint32_t kVisitBlock = 256 * 1024;
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

// Zeros stand in for the bytes of a hole.
const uint8_t kZeros[kVisitBlock] = {};

// One read buffer per thread, made on its first Visit and reused by every later one.
uint8_t* VisitBuffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer;
  if (!buffer) buffer = std::make_unique<uint8_t[]>(kVisitBlock);
  return buffer.get();
}

std::string Range(uint64_t first, uint64_t last) {
  return "[" + std::to_string(first) + ", " + std::to_string(last) + "]";
}

}  // namespace

DescriptorView::DescriptorView(std::shared_ptr<const UniqueFd> descriptor,
                               uint64_t fileSize, uint64_t first, uint64_t last)
    : MemoryMappedData(first, last),
      descriptor_(std::move(descriptor)),
      fileSize_(fileSize),
      position_(first),
      writtenEnd_(first) {
  CheckRange(first, last);
  CheckSpan(first, last);
  if (!descriptor_ || last >= fileSize_ || last > kMaxOffset) {
    throw InvalidMapException(Describe("DescriptorView") + ": beyond the end of the file");
  }
}

std::string DescriptorView::Describe(const char* operation) const {
  return std::string("DescriptorView::") + operation + " " + Range(first, last);
}

void DescriptorView::ThrowIoError(int error, const char* operation) const {
  // A device error under the chunk is the view's failure, as a lost page of a mapping was.
  if (error == EIO) throw InvalidMapException(Describe(operation) + ": I/O error");
  ThrowForErrno(error, Describe(operation));
  throw UnknownException(Describe(operation));
}

void DescriptorView::CheckNotShrunk(const char* operation) const {
  struct stat status = {};
  if (fstat(descriptor_->Get(), &status) != 0) ThrowIoError(errno, operation);
  if (static_cast<uint64_t>(status.st_size) < fileSize_) {
    throw InvalidMapException(Describe(operation) + ": the file shrank to " +
                              std::to_string(status.st_size) + " of " +
                              std::to_string(fileSize_) + " bytes");
  }
}

void DescriptorView::Seek(uint64_t position) {
  CheckRange(position, position);
  position_ = position;
  if (position == first) {
    writtenCrc_ = 0;
    writtenEnd_ = first;
    writtenUnbroken_ = true;
    if (writtenDigest_) writtenDigest_->Restart();
  }
}

uint32_t DescriptorView::Read(void* buffer, uint32_t size) {
  const uint32_t count = static_cast<uint32_t>(
      std::min<uint64_t>({size, kMaxReadBlock, last - position_ + 1}));
  if (count == 0) return 0;
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = pread(descriptor_->Get(), static_cast<uint8_t*>(buffer) + done,
                              count - done, static_cast<off_t>(position_ + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowIoError(errno, "Read");
    if (got == 0) {
      throw InvalidMapException(Describe("Read") + ": the file ends inside the chunk");
    }
    done += static_cast<uint32_t>(got);
  }
  position_ += done;
  return done;
}

uint32_t DescriptorView::Write(const void* buffer, uint32_t size) {
  if (size == 0) return 0;
  // Whatever throws below leaves the pass broken: the bytes in the file are then unknown.
  const bool continuesPass = writtenUnbroken_ && position_ == writtenEnd_;
  writtenUnbroken_ = false;
  CheckRange(position_, position_ + size - 1);
  CheckSpan(position_, position_ + size - 1);
  // pwrite past the end of a file cut under the transfer would grow it back with a hole where
  // verified chunks were: a shorter file fails the write instead.
  CheckNotShrunk("Write");
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    const ssize_t put = pwrite(descriptor_->Get(), bytes + done, size - done,
                               static_cast<off_t>(position_ + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) ThrowIoError(errno, "Write");
    if (put == 0) throw InsufficientSpaceException(Describe("Write") + ": nothing written");
    done += static_cast<uint32_t>(put);
  }
  if (continuesPass) {
    writtenCrc_ = Crc32(bytes, size, writtenCrc_);
    if (writtenDigest_) writtenDigest_->Update(bytes, size);
    writtenEnd_ += size;
    writtenUnbroken_ = true;
  }
  position_ += size;
  return size;
}

bool DescriptorView::InHole() const {
  const int fd = descriptor_->Get();
  const off_t data = lseek(fd, static_cast<off_t>(first), SEEK_DATA);
  if (data >= 0) return static_cast<uint64_t>(data) > last;
  // ENXIO: no data at or after first; the caller has made sure the file reaches past last.
  // Any other answer (a file system without SEEK_DATA) says nothing: the chunk is read.
  return errno == ENXIO;
}

void DescriptorView::Visit(const Visitor& visitor) {
  CheckNotShrunk("Visit");
  const uint64_t length = last - first + 1;
  if (InHole()) {
    for (uint64_t done = 0; done < length;) {
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kVisitBlock, length - done));
      visitor(kZeros, count);
      done += count;
    }
    return;
  }
  uint8_t* buffer = VisitBuffer();
  const int fd = descriptor_->Get();
  for (uint64_t done = 0; done < length;) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kVisitBlock, length - done));
    uint32_t have = 0;
    while (have < want) {
      const ssize_t got =
          pread(fd, buffer + have, want - have, static_cast<off_t>(first + done + have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ThrowIoError(errno, "Visit");
      if (got == 0) {
        throw InvalidMapException(Describe("Visit") + ": the file ends inside the chunk");
      }
      have += static_cast<uint32_t>(got);
    }
    visitor(buffer, want);
    done += want;
  }
}

std::optional<uint32_t> DescriptorView::WrittenChecksum() {
  // The bytes went in with pwrite, but the file may have been cut since: a chunk must still be
  // in the file to count.
  CheckNotShrunk("WrittenChecksum");
  if (!writtenUnbroken_ || writtenEnd_ != last + 1) return std::nullopt;
  return writtenCrc_;
}

bool DescriptorView::KeepWrittenDigest(std::shared_ptr<RunningDigest> digest) {
  writtenDigest_ = std::move(digest);
  if (writtenDigest_) writtenDigest_->Restart();
  // Bytes already written in this pass are not in the new digest: the pass no longer counts.
  if (writtenEnd_ != first) writtenUnbroken_ = false;
  return true;
}

void DescriptorView::Fetch() {
  // A chunk that one read of Visit takes whole gains nothing from being asked for ahead.
  if (last - first + 1 <= kVisitBlock) return;
  if (InHole()) return;
  // Advice only: the verification's reads then find the chunk coming in ahead of them.
  posix_fadvise(descriptor_->Get(), static_cast<off_t>(first),
                static_cast<off_t>(last - first + 1), POSIX_FADV_WILLNEED);
}

}  // namespace kiv::file::posix
