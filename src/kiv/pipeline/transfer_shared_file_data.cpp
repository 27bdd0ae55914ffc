// What the works of one file share: the open file, its path, size and signed digests.
#include "kiv/pipeline/transfer_shared_file_data.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/file/shared_file.h"
#include "kiv/pipeline/posix/file_sync.h"

namespace kiv {

void TransferSharedFileData::Describe(boost::property_tree::ptree& tree) const {
  tree.put("filePath", filePath);
  tree.put("fileSize", fileSize);
}

std::shared_ptr<file::SharedFile> TransferSharedFileData::GetSharedFile() const {
  std::lock_guard lock(mutex_);
  return sharedFile_;
}

void TransferSharedFileData::SetSharedFile(std::shared_ptr<file::SharedFile> file) {
  std::shared_ptr<file::SharedFile> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(sharedFile_);
    sharedFile_ = std::move(file);
  }
  // The old file may close here; never under the lock.
}

std::shared_ptr<posix::FileSync> TransferSharedFileData::GetSync() const {
  std::lock_guard lock(mutex_);
  return sync_;
}

void TransferSharedFileData::SetSync(std::shared_ptr<posix::FileSync> sync) {
  std::shared_ptr<posix::FileSync> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(sync_);
    sync_ = std::move(sync);
  }
}

void TransferSharedFileData::ArmExecuteBan() {
  std::lock_guard lock(mutex_);
  executeBanArmed_ = true;
}

void TransferSharedFileData::BanExecuteIfArmed() {
  std::shared_ptr<file::SharedFile> file;
  {
    std::lock_guard lock(mutex_);
    if (!executeBanArmed_ || !sharedFile_) return;
    executeBanArmed_ = false;
    file = sharedFile_;
  }
  try {
    file->DenyExecute();
  } catch (...) {
    // Best effort, as DenyExecute's own answer is: the chunk's failure is what the work reports.
  }
}

std::string TransferSharedFileData::GetStagedPath() const {
  std::lock_guard lock(mutex_);
  return stagedPath_;
}

void TransferSharedFileData::SetStaged(std::string stagedPath, bool existed) {
  std::lock_guard lock(mutex_);
  stagedPath_ = std::move(stagedPath);
  finalExisted_ = existed;
}

bool TransferSharedFileData::FinalExisted() const {
  std::lock_guard lock(mutex_);
  return finalExisted_;
}

void TransferSharedFileData::SetPresentChunks(std::vector<bool> present) {
  std::lock_guard lock(mutex_);
  present_ = std::move(present);
}

bool TransferSharedFileData::IsChunkPresent(uint32_t chunk) const {
  std::lock_guard lock(mutex_);
  return chunk < present_.size() && present_[chunk];
}

}  // namespace kiv
