// Flushing a downloaded file to the disk: write-back of each verified chunk starts at once, and
// the file's final flush (fdatasync) then waits only for what is still in flight.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::posix {

class FileSync {
 public:
  // Opens path for flushing only (read-only; the flush covers the writes of every descriptor
  // and mapping of the file). Throws the kiv::file exception of the failure.
  explicit FileSync(const std::string& path);
  ~FileSync();
  FileSync(const FileSync&) = delete;
  FileSync& operator=(const FileSync&) = delete;

  // Starts write-back of [offset, offset + length) without waiting. Best effort: a failure
  // here shows up again in Sync.
  void StartWriteBack(uint64_t offset, uint64_t length) noexcept;
  // Waits until the file's data is on the disk. Answers 0 or the errno of the failure.
  int Sync() noexcept;

  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  const std::string path_;
};

}  // namespace kiv::posix
