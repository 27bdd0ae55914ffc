// A race for the rest of a lagging chunk at a download's end: while the chunk's request goes on
// writing into the file, a node with room fetches the same remaining range into a private
// buffer. The first to finish wins. A racer that wins gives its bytes to the chunk's request,
// which writes those it had not received yet into the file after its own, so no late byte of the
// slower one ever lands after them; a racer that loses is ended and its buffer dropped. The
// racer's bytes count in no progress until they are written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv/http/request.h"
#include "kiv/pipeline/chunk_request_report.h"
#include "kiv/pipeline/optimized_request_params.h"

namespace kiv::http {
class Session;
}

namespace kiv {

class ChunkRequestWatch;
class NodeManifest;
class TransferBehavior;

class ChunkRace {
 public:
  // At most this many races run in the engine at once, so the racers' buffers hold at most as
  // many chunks.
  static constexpr uint32_t kMostRaces = 4;

  // params: the chunk's request parameters with its candidates and the node of the request
  // raced (original).
  ChunkRace(const TransferBehavior& behavior, std::shared_ptr<http::Session> session,
            const OptimizedRequestParams& params, std::shared_ptr<http::Request> original);
  // Ends a racer still running and waits for it.
  ~ChunkRace();
  ChunkRace(const ChunkRace&) = delete;
  ChunkRace& operator=(const ChunkRace&) = delete;

  // On the original request's thread, each time it lags far enough to be cut; from: where its
  // bytes stand in the file. Starts a racer for [from, the chunk's upper bound] when nothing
  // else is waiting for a node, another of the chunk's candidate nodes has room and a known
  // rate, and fewer than kMostRaces races run. True while the racer runs (or has won): the
  // original goes on; false once it failed, so that the lag cut hands the chunk on.
  bool TryStart(uint64_t from);

  // After the original request ended with original (interrupted: its work was interrupted).
  // A success of the original, an interrupt or a failure other than a cut ends the racer; a cut
  // or a loss to the racer waits for it. True when the racer won: its bytes are then Bytes(),
  // from From(). A racer that lost is told to its node as superseded (an interrupted one to
  // nobody), one that failed with its own failure.
  bool Settle(const http::RequestResult& original, bool interrupted);

  bool Started() const { return started_; }
  uint64_t From() const { return from_; }
  const std::vector<char>& Bytes() const { return buffer_; }
  const std::shared_ptr<NodeManifest>& Node() const { return racerParams_.selectedNode; }
  // The winning racer's result and choice, for the chunk's record and its check.
  const http::RequestResult& Result() const { return result_; }
  ChunkRequestReport Report() const;

 private:
  // Collects the racer's body, refusing anything past the range.
  class Buffer;
  void Run();
  void Tell(const http::RequestResult& result) const;

  const TransferBehavior& behavior_;
  const std::shared_ptr<http::Session> session_;
  OptimizedRequestParams racerParams_;
  const std::shared_ptr<http::Request> original_;
  bool started_ = false;
  bool raceHeld_ = false;
  uint64_t from_ = 0;
  uint64_t expected_ = 0;
  std::vector<char> buffer_;
  std::unique_ptr<Buffer> writer_;
  std::unique_ptr<ChunkRequestWatch> watch_;
  std::shared_ptr<http::Request> racer_;
  std::thread thread_;

  std::mutex mutex_;
  // Under mutex_: the original ended and can no longer lose; the racer finished its range
  // whole first; the racer's request ended.
  bool closed_ = false;
  bool won_ = false;
  bool finished_ = false;
  http::RequestResult result_{http::State::Idle, 0};
};

}  // namespace kiv
