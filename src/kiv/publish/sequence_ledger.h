// The highest sequence number a secret key has signed for each partner's packages and node
// list, kept in NAME.key.sequences beside the key NAME.key. The publishing root holds the
// statements too, but a root that is rebuilt or restored from an old copy forgets them; the
// key's ledger does not, so numbering goes on above everything clients may already have seen.
//
// The file, one entry a line ('#' starts a comment line):
//   package <partner id> <package id> <sequence>
//   node-list <partner id> <sequence>
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "kiv/file/posix/unique_fd.h"

namespace kiv::publish {

class SequenceLedger {
 public:
  // NAME.key.sequences for NAME.key.
  static std::filesystem::path PathFor(const std::filesystem::path& keyFile);

  // Takes an exclusive lock on the key file for the object's lifetime, so two signers with
  // the same key never hand out the same number, then reads the ledger (none yet: empty).
  // Throws PublishException when the key cannot be locked or the ledger cannot be read.
  explicit SequenceLedger(const std::filesystem::path& keyFile);

  const std::filesystem::path& Path() const { return path_; }

  // The highest sequence recorded for the partner's package (empty packageId: its node
  // list); 0 when none is.
  uint64_t Highest(const std::string& partnerId, const std::string& packageId) const;

  // Records sequence when it is above the highest one recorded, and replaces the file in one
  // step (written beside it, flushed, renamed). Throws PublishException.
  void Record(const std::string& partnerId, const std::string& packageId, uint64_t sequence);

  // The ledger's text for entries (for tests and for Record).
  static std::string Write(const std::map<std::pair<std::string, std::string>, uint64_t>& entries);

 private:
  std::filesystem::path path_;
  file::posix::UniqueFd lock_;
  std::map<std::pair<std::string, std::string>, uint64_t> entries_;
};

}  // namespace kiv::publish
