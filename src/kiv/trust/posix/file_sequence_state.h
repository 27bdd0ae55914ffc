// The trust state (trust_state.h) as one small file in a folder of its own: read and replaced
// under an exclusive flock on a lock file beside it, so that several processes update it one at
// a time and the larger sequence always wins.
//
// A folder that does not exist is made together with a state file holding no entry (a folder
// renamed into place, so that the folder never exists without its file); from then on a missing,
// empty or unreadable file is an error, never "no state": a state that was lost must not pass
// for one that never accepted anything.
#pragma once

#include <filesystem>
#include <functional>

#include "kiv/trust/sequence_state.h"
#include "kiv/trust/trust_state.h"

namespace kiv::trust::posix {

class FileSequenceState : public SequenceState {
 public:
  explicit FileSequenceState(std::filesystem::path folder) : folder_(std::move(folder)) {}

  SequenceVerdict Accept(const std::string& partnerId, const std::string& packageId,
                         uint64_t sequence) override;

  // Makes the folder with an empty state when it does not exist (true: made now, by this call),
  // otherwise checks that the state there reads. Throws SequenceStateException.
  bool Prepare();
  // The state as kept (the folder is made first when it does not exist).
  TrustState Read();
  // Runs change on the state under the lock and writes the state back when change returns true.
  // An exception of change leaves the file as it was and goes on to the caller.
  void Update(const std::function<bool(TrustState&)>& change);

  const std::filesystem::path& Folder() const { return folder_; }

  // The file that holds the state, inside the folder.
  static constexpr const char* kFileName = "sequences";

 private:
  std::filesystem::path folder_;
};

}  // namespace kiv::trust::posix
