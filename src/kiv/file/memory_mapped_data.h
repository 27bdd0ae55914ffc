// The view of one chunk of a file: the download writes received bytes through it at their
// position as they arrive and the verification checksums the chunk through it. Positions are
// absolute file positions in [first, last].
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kiv/file/bounded_data.h"

namespace kiv::file {

class RunningDigest;

class MemoryMappedData : public BoundedData {
 public:
  // Called with the view's bytes block by block, in file order; whatever it accumulates (a
  // running checksum) lives with the caller.
  using Visitor = std::function<void(const uint8_t* data, uint32_t length)>;

  using BoundedData::BoundedData;

  // Write fails with InvalidMapException, writing nothing, when the file no longer reaches the
  // end it was opened for. Visit runs visitor over the whole view as the file holds it now. If the file no longer reaches
  // the end it was opened for (it was truncated under the transfer) or the device fails,
  // Visit throws InvalidMapException; visitor may have seen a part of the view by then.
  virtual void Visit(const Visitor& visitor) = 0;
  // Prepares what a following Visit will read (before a verification); never dirties the file.
  virtual void Fetch() = 0;
  // The checksum of the whole view, known without reading it back, when every byte of it was
  // written through this view in one unbroken pass from its start (since it was last put back
  // at its start, with no failed or short write, gap or step back); nothing otherwise, and the
  // caller reads the view with Visit. Throws InvalidMapException when the file no longer
  // reaches the end it was opened for, as Visit does.
  virtual std::optional<uint32_t> WrittenChecksum() { return std::nullopt; }
  // Feeds digest the bytes of every pass of writes beside the running checksum, restarting it
  // when a pass begins: whenever WrittenChecksum answers, digest has taken exactly the bytes of
  // that pass. Call it before the first write. Answers false when the view keeps no running
  // checksum; the caller then reads the view back with Visit.
  virtual bool KeepWrittenDigest(std::shared_ptr<RunningDigest> digest) {
    (void)digest;
    return false;
  }
};

}  // namespace kiv::file
