// Checks a copy of a package in a folder against the package manifest alone: no node list, no
// geolocation, no analytics, nothing written to the copy. Every file is looked at (the check
// does not stop at the first bad one) and every finding is reported, with the byte range of each
// bad chunk when asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kiv/settings/constants.h"

namespace kiv {

struct EngineSettings;

// How a check ends; a client maps each to an exit status of its own.
enum class CopyCheckOutcome {
  Intact,       // every file is there, of its size, and every chunk matches
  Damaged,      // at least one file is missing, of the wrong kind or size, damaged or unreadable
  Refused,      // the manifest or its statement must not be used (trust rules, a manifest that
                // does not read, a manifest of another package or version)
  Unreachable,  // the manifest could not be fetched (host down, network, HTTP error, 404
                // included): nothing was checked
  Cancelled,    // the cancel flag was set before the check ended
};

// What is wrong with one file of the package.
enum class CopyFileProblem {
  Missing,         // nothing at its path (or a folder on the way is not a folder)
  Folder,          // a folder stands at its path
  NotRegularFile,  // a link, a device or another special entry stands at its path
  WrongSize,       // a regular file of another size (its chunks are judged as far as it reaches)
  Damaged,         // of its size, but at least one chunk does not match
  Unreadable,      // there, but it cannot be opened or read
};

// Bytes [begin, end) of a file: one chunk of it.
struct CopyByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;

  bool operator==(const CopyByteRange&) const = default;
};

// One file that is not intact.
struct CopyFileFinding {
  std::string path;  // as the manifest gives it
  CopyFileProblem problem = CopyFileProblem::Missing;
  uint64_t expectedSize = 0;
  uint64_t actualSize = 0;  // the size on the disk (regular files)
  // The chunks that do not match, short ones at the end of a short file included.
  uint64_t badChunkCount = 0;
  // Each bad chunk's bytes, in file order; filled only when the request asks for chunks.
  std::vector<CopyByteRange> badChunks;
  // Unreadable: the failure, for the user; otherwise empty.
  std::string detail;
};

struct CopyCheckSummary {
  uint64_t filesChecked = 0;  // files of the manifest looked at
  uint64_t intact = 0;
  uint64_t damaged = 0;       // WrongSize, Damaged and Unreadable
  uint64_t missing = 0;       // Missing, Folder and NotRegularFile: no file of the package there
  uint64_t bytesChecked = 0;  // bytes read from the copy and judged
  uint64_t totalBytes = 0;    // the manifest's sum of file sizes
};

struct CopyCheckResult {
  CopyCheckOutcome outcome = CopyCheckOutcome::Unreachable;
  // One line for the user when the outcome is not Intact ("7 files checked: 2 damaged, 1
  // missing", "the signed statement of package `x` is refused: ...").
  std::string reason;
  // The version the manifest holds, once it was read.
  std::string versionId;
  // Every file that is not intact, in manifest order.
  std::vector<CopyFileFinding> findings;
  CopyCheckSummary summary;
};

struct CopyCheckRequest {
  std::string partnerId;
  std::string packageId;
  // Unspecified for the current version.
  std::string versionId = Unspecified;
  // The folder that holds the copy.
  std::string destination;
  // Not empty: the manifest is this local file and the check never uses the network; with
  // trusted keys its statement is the file beside it with ".sig" added, checked under the keys
  // the state folder keeps. Empty: the manifest comes from the manifest host of the settings.
  std::string manifestFile;
  // Report every bad chunk's byte range, not only how many there are.
  bool chunks = false;
  // Told (bytes of the package dealt with so far, total bytes) as the check goes: after every
  // chunk read, and after each file (a missing file's bytes count as dealt with). Called on the
  // checking thread.
  std::function<void(uint64_t checked, uint64_t total)> progress;
  // When set and it becomes true, the check ends soon (a manifest fetch in flight is aborted)
  // with Cancelled. Not owned.
  const std::atomic<bool>* cancel = nullptr;
};

// Runs the check on the calling thread. From the settings it uses the manifest host, its
// time-outs, body cap and fetch budget, the CA file and proxy time-outs (the same https rules as
// a transfer's fetches), and the trusted keys, recovery keys and state folder: with trusted keys
// the manifest is used only with a statement that verifies, binds it and gives every chunk's
// SHA-256, checked exactly as a download's acquisition checks it (from the host: the partner's
// key statement is adopted and the current version's sequence kept as accepted). One request
// fetches the manifest; trusted keys add the key statement's and the statement's. A failure of
// the check is never thrown: the outcome and reason say what happened (only a fault of the
// engine, std::logic_error, or memory running out throws).
CopyCheckResult CheckCopy(const EngineSettings& settings, const CopyCheckRequest& request);

}  // namespace kiv
