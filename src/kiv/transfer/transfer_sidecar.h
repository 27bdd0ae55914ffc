// What a stored transfer was started with, and where it stood when its client last let go of it,
// kept beside its record ("<id>.sidecar" next to "<id>.json"): the record names only what is
// downloaded and where, so a later run that rebuilds the transfer from it would otherwise ask the
// default hosts and check the chunks against CRC-32 alone, dropping the publisher keys the
// transfer was started under.
//
// The file is compact JSON, replaced whole (a temporary file, flushed, renamed over the old one,
// the folder flushed), so that a reader sees the old sidecar or the new one and never a mixture.
// A sidecar that is there but cannot be read is an error, never the same as none: a transfer
// started with trusted keys must not resume without them because its sidecar was damaged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/transfer/transfer_error.h"
#include "kiv/transfer/transfer_state.h"

namespace kiv {

struct EngineSettings;

// The engine options a transfer was started with, which a resumed run must use again.
struct TransferStartOptions {
  // The publisher keys, each the one-line text of a .pub file (the key itself, not a path);
  // empty when manifests were used as fetched.
  std::vector<std::string> trustedKeys;
  std::string manifestHost;
  std::string caFile;
  std::string geolocationUrl;
  std::string analyticsTransfersUrl;
  std::string analyticsEventsUrl;
  // The version that was asked for ("?": the current one). The record holds the version that is
  // being downloaded.
  std::string versionId = "?";
  bool syncFiles = false;

  // The options of the given settings.
  static TransferStartOptions FromSettings(const EngineSettings& settings, std::string versionId);

  bool operator==(const TransferStartOptions&) const = default;
};

// Where the transfer stood when its client last let go of it, for listing stored transfers without
// starting them.
struct TransferProgressNote {
  TransferState state = TransferState::Suspended;
  TransferError error = TransferError::None;
  bool retryable = false;
  uint64_t verifiedBytes = 0;
  uint64_t totalBytes = 0;
  // When the note was taken, in seconds since 1970-01-01 UTC; 0 when not known (a note written
  // before the time was kept).
  int64_t notedAt = 0;

  bool operator==(const TransferProgressNote&) const = default;
};

// A sidecar that cannot be read or written; what() names the file and what is wrong.
class TransferSidecarException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TransferSidecar {
  // The suffix of sidecar files; the records folder holds records, journals and sidecars.
  static constexpr const char* kSuffix = ".sidecar";
  // A sidecar is small; a larger file is not one.
  static constexpr size_t kMaxBytes = 65536;

  static std::filesystem::path PathOf(const std::filesystem::path& recordsFolder,
                                      const std::string& transferId);

  std::string transferId;
  // Empty in a sidecar made for a record written before the options were kept: such a transfer
  // resumes with the options its resume is given.
  std::optional<TransferStartOptions> options;
  std::optional<TransferProgressNote> progress;

  // The sidecar at path, or nothing when there is none. Throws TransferSidecarException when the
  // file is there but cannot be read, is not a sidecar this engine writes, or belongs to another
  // transfer than transferId.
  static std::optional<TransferSidecar> Read(const std::filesystem::path& path,
                                             const std::string& transferId);
  // Replaces the sidecar at path whole, making its folder as needed. Throws
  // TransferSidecarException; the old sidecar, if any, is then untouched.
  static void Write(const std::filesystem::path& path, const TransferSidecar& sidecar);
  // Keeps the progress in the sidecar at path, with its options as they are (a new sidecar
  // without options when there is none). Throws TransferSidecarException, also when the sidecar
  // there cannot be read: it is then left as it is rather than replaced by one without options.
  static void NoteProgress(const std::filesystem::path& path, const std::string& transferId,
                           const TransferProgressNote& progress);
  // Removes the sidecar at path, and temporary files a writer of it left; true when there is no
  // sidecar afterwards. failure, when given, says why one could not go.
  static bool Remove(const std::filesystem::path& path, std::string* failure = nullptr);

  // The file's text, and back. Parse throws TransferSidecarException with the reason only (the
  // caller names the file).
  std::string Format() const;
  static TransferSidecar Parse(const std::string& text, const std::string& transferId);
};

}  // namespace kiv
