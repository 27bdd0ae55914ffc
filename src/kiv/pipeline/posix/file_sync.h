// Flushing a downloaded file to the disk: write-back of each verified chunk starts at once, and
// the file's final flush (fdatasync) then waits only for what is still in flight. The folders on
// the way to the file are flushed too, so that the entries the transfer created survive a crash.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::posix {

// Told of every flush that completed; tests install one to tell a flush from none.
class FlushObserver {
 public:
  virtual ~FlushObserver() = default;
  // path is the file or folder flushed; folder tells which.
  virtual void OnFlushed(const std::string& path, bool folder) = 0;
};

// Installs the observer for the whole process; nullptr removes it. For tests.
void SetFlushObserver(FlushObserver* observer);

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

// Flushes every folder from the parent of relativePath up to destination, and the destination's
// own parent (the transfer may have created the destination): a new file, a new folder and a new
// destination each become an entry of the folder above them. Answers 0 or the errno of the first
// failure. The destination's parent is best effort (it may not be readable); a file system that
// cannot flush folders (EINVAL) is no failure.
int SyncFolders(const std::string& destination, const std::string& relativePath) noexcept;

}  // namespace kiv::posix
