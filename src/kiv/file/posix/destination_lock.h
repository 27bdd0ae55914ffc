// One transfer per destination: an advisory flock(2) on a descriptor of the destination folder
// itself. Every program that writes into a destination (kiv, kemba-updater) takes it exclusively
// before its transfer starts, and a verification takes it shared, so they see each other wherever
// each keeps its records. The lock lives as long as the object; the kernel drops it when the
// process ends, however it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kiv/file/posix/unique_fd.h"

namespace kiv::file::posix {

class DestinationLock {
 public:
  enum class Mode : uint8_t {
    Shared,     // readers: any number at once, never beside an exclusive holder
    Exclusive,  // a writer: alone
  };

  // Takes the lock without waiting. When it is not taken, *failure (required) is left empty if
  // another holder is in the way, and says why otherwise (the folder does not exist, cannot be
  // opened, or the file system refuses the lock).
  static std::optional<DestinationLock> TryAcquire(const std::string& folder, Mode mode,
                                                   std::string* failure);
  // Waits for the lock as long as it takes. nullopt only on a failure, which *failure says.
  static std::optional<DestinationLock> Acquire(const std::string& folder, Mode mode,
                                                std::string* failure);

  DestinationLock(DestinationLock&&) noexcept = default;
  DestinationLock& operator=(DestinationLock&&) noexcept = default;
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;
  // Closing the descriptor releases the lock.
  ~DestinationLock() = default;

  const std::string& Folder() const { return folder_; }
  Mode GetMode() const { return mode_; }

 private:
  DestinationLock(UniqueFd descriptor, std::string folder, Mode mode)
      : descriptor_(std::move(descriptor)), folder_(std::move(folder)), mode_(mode) {}

  static std::optional<DestinationLock> Take(const std::string& folder, Mode mode, bool wait,
                                             std::string* failure);

  UniqueFd descriptor_;
  std::string folder_;
  Mode mode_ = Mode::Exclusive;
};

}  // namespace kiv::file::posix
