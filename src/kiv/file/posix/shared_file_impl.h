// A shared file on a Linux file descriptor: positioned reads and writes with pread/pwrite, space
// reserved with fallocate, the execute ban on permission bits, and chunk views on the descriptor.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>

#include "kiv/file/shared_file.h"

namespace kiv::file::posix {

class UniqueFd;

class SharedFileImpl : public SharedFile {
 public:
  // Takes over fd, a file already opened read-write (the file system resolves and opens it);
  // path names it in messages. Closes fd and throws BadPathException unless it is a regular
  // file. status, when given, is what fstat answered for fd just now (the opener looked
  // already), so the file is not asked again.
  SharedFileImpl(int fd, std::string path, std::shared_ptr<OperationContext> context,
                 uint64_t first, uint64_t last, const struct stat* status = nullptr);
  ~SharedFileImpl() override;

  uint64_t Tell() override;
  void Seek(uint64_t position) override;
  uint32_t Read(void* buffer, uint32_t size) override;
  uint32_t Write(const void* buffer, uint32_t size) override;
  uint64_t GetSize() override;
  bool Allocate(uint64_t size) override;
  // Sets the execute bit for each class (user, group, other) that may read the file.
  bool AllowExecute() override;
  // Clears every execute bit.
  bool DenyExecute() override;
  bool IsProgram(const std::string& name) override;
  // A view writing and reading with pwrite and pread on the file's descriptor.
  std::shared_ptr<MemoryMappedData> Map(uint64_t a, uint64_t b) override;
  FileIdentity Identity() const override { return identity_; }

  const std::string& Path() const { return path_; }

 private:
  std::string Describe(const char* operation) const;

  int fd_ = -1;
  FileIdentity identity_;
  // Owns fd_; shared with the chunk views.
  std::shared_ptr<const UniqueFd> descriptor_;
  // The file's single position for Tell, Seek, Read and Write.
  std::mutex positionLock_;
  uint64_t position_ = 0;
  const std::string path_;
};

}  // namespace kiv::file::posix
