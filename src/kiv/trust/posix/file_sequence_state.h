// The sequence state as one small file in a folder of its own: a line per partner and package,
// read and replaced under an exclusive flock on a lock file beside it, so that several
// processes accept sequences one at a time and the larger value always wins.
#pragma once

#include <filesystem>

#include "kiv/trust/sequence_state.h"

namespace kiv::trust::posix {

class FileSequenceState : public SequenceState {
 public:
  // The folder is created (mode 0700) on first use.
  explicit FileSequenceState(std::filesystem::path folder) : folder_(std::move(folder)) {}

  SequenceVerdict Accept(const std::string& partnerId, const std::string& packageId,
                         uint64_t sequence) override;

  // The file that holds the sequences, inside the folder.
  static constexpr const char* kFileName = "sequences";

 private:
  std::filesystem::path folder_;
};

}  // namespace kiv::trust::posix
