// The client operations on the platform's implementations.
#include "kiv/engine/client_operations.h"

#include <filesystem>
#include <optional>

#include "kiv/file/posix/destination_lock.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/trust/posix/file_sequence_state.h"

namespace kiv {

namespace {

// Owns the platform lock, so the header never names a platform type; the lock lives exactly as
// long as the hold.
class PosixDestinationHold : public DestinationHold {
 public:
  explicit PosixDestinationHold(file::posix::DestinationLock lock) : lock_(std::move(lock)) {}

 private:
  file::posix::DestinationLock lock_;
};

// Shared maps to Shared; every other mode, that is Exclusive, maps to Exclusive.
file::posix::DestinationLock::Mode LockMode(DestinationHold::Mode mode) {
  return mode == DestinationHold::Mode::Shared ? file::posix::DestinationLock::Mode::Shared
                                               : file::posix::DestinationLock::Mode::Exclusive;
}

// An empty optional becomes nullptr, and whatever the acquire wrote to *failure tells a busy lock
// from one that could not be taken.
std::unique_ptr<DestinationHold> Held(std::optional<file::posix::DestinationLock> lock) {
  if (!lock) return nullptr;
  return std::make_unique<PosixDestinationHold>(std::move(*lock));
}

}  // namespace

// A fresh FilesystemImpl per call; a temp folder of /tmp with "transfers" gives /tmp/transfers,
// and an empty temp folder leaves transfersFolder alone, a relative path.
std::string StoredTransfersFolder(const std::string& transfersFolder) {
  file::posix::FilesystemImpl filesystem;
  return (std::filesystem::path(filesystem.TempFolder()) / transfersFolder).string();
}

bool ListStoredTransfers(const std::string& transfersFolder,
                         std::vector<StoredTransferEntry>& entries, std::string& failure) {
  file::posix::FilesystemImpl filesystem;
  // Forwards to the Filesystem overload over a local platform file system.
  return ListStoredTransfers(filesystem, transfersFolder, entries, failure);
}

std::string StoredDestination(const std::string& transfersFolder, const std::string& transferId) {
  file::posix::FilesystemImpl filesystem;
  return StoredDestination(filesystem, transfersFolder, transferId);
}

bool PrepareTrustStateFolder(const std::string& folder) {
  // The state object is a temporary; only Prepare's answer is kept, and its exception passes
  // through.
  return trust::posix::FileSequenceState(folder).Prepare();
}

std::unique_ptr<DestinationHold> DestinationHold::TryTake(const std::string& folder, Mode mode,
                                                          std::string* failure) {
  // TryAcquire does not wait, so a busy lock comes back as nullptr with *failure left empty.
  return Held(file::posix::DestinationLock::TryAcquire(folder, LockMode(mode), failure));
}

std::unique_ptr<DestinationHold> DestinationHold::Take(const std::string& folder, Mode mode,
                                                       std::string* failure) {
  // Acquire blocks until the lock is free.
  return Held(file::posix::DestinationLock::Acquire(folder, LockMode(mode), failure));
}

}  // namespace kiv
