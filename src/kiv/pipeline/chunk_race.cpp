// The race of a node with room against a lagging chunk request, for the rest of the chunk.
#include "kiv/pipeline/chunk_race.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "kiv/http/request_factory.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/node_manifest.h"
#include "kiv/optimizer/node_load.h"
#include "kiv/optimizer/transfer_optimizer.h"
#include "kiv/pipeline/chunk_request_watch.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/settings/transfer_behavior.h"

namespace kiv {
namespace {

constexpr int32_t kPartialContent = 206;

// The racer's own watch: it is cut when it stalls, never for lagging (it is the faster one).
EngineSettings RacerSettings(const EngineSettings& settings) {
  EngineSettings racer = settings;
  racer.lagFactor = 0;
  return racer;
}

}  // namespace

class ChunkRace::Buffer : public http::WriteCallback {
 public:
  Buffer(std::vector<char>& bytes, uint64_t limit) : bytes_(bytes), limit_(limit) {}

  http::RequestResult Write(const void* data, uint64_t size) override {
    if (size > limit_ - std::min<uint64_t>(limit_, bytes_.size())) {
      http::RequestResult refused(http::State::WriteFailed, 0);
      refused.errorDetails = "the body passed the range asked for";
      return refused;
    }
    try {
      const char* begin = static_cast<const char*>(data);
      bytes_.insert(bytes_.end(), begin, begin + size);
    } catch (const std::bad_alloc&) {
      // The room was reserved when the race began; a failure here is a refusal of the body.
      return http::RequestResult(http::State::OutOfMemory, 0);
    }
    return http::RequestResult(http::State::Success, size);
  }

 private:
  std::vector<char>& bytes_;
  const uint64_t limit_;
};

ChunkRace::ChunkRace(const TransferBehavior& behavior, std::shared_ptr<http::Session> session,
                     const OptimizedRequestParams& params,
                     std::shared_ptr<http::Request> original)
    : behavior_(behavior),
      session_(std::move(session)),
      racerParams_(params),
      original_(std::move(original)) {}

ChunkRace::~ChunkRace() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    racer_->Cancel();
    thread_.join();
  }
  if (raceHeld_) behavior_.optimizer->GetLoad().EndRace();
}

bool ChunkRace::TryStart(uint64_t from) {
  if (started_) {
    std::lock_guard lock(mutex_);
    return !finished_ || won_;
  }
  // One racer per chunk request, and one try at the race budget.
  if (raceHeld_ || !behavior_.settings.endGameRacing || behavior_.optimizer == nullptr ||
      behavior_.requestFactory == nullptr || !racerParams_.chunk || !racerParams_.selectedNode ||
      !racerParams_.nodeList) {
    return false;
  }
  const TransferSharedMapData& chunk = *racerParams_.chunk;
  if (from < chunk.lowerBound || from > chunk.upperBound) return false;
  NodeLoad& load = behavior_.optimizer->GetLoad();
  // Another chunk still looking for a node takes any room there is: the download is not at its
  // end yet, and the lag cut hands the chunk on as usual.
  if (load.Waiting() > 0) return false;

  const EngineSettings& settings = behavior_.settings;
  const uint32_t perNode = static_cast<uint32_t>(std::max(settings.requestsPerNode, 1));
  const uint32_t limit = static_cast<uint32_t>(std::max(settings.requestsInFlight, 0));
  const std::string originalHost = racerParams_.selectedNode->GetHost();
  std::unique_lock choice = load.LockChoice();
  if (limit != 0 && load.TotalRequests() >= limit) return false;
  // The chunk's candidate with room whose next request would get the highest rate now.
  std::shared_ptr<NodeManifest> best;
  double bestRate = 0;
  for (const auto& node : racerParams_.candidates) {
    if (!node || node->GetHost() == originalHost) continue;
    const NodeLoad::HostLoad other = load.Get(node->GetHost());
    if (other.requests >= perNode || other.rate <= 0) continue;
    const double rate = other.rate / static_cast<double>(other.requests + 1);
    if (rate > bestRate) {
      bestRate = rate;
      best = node;
    }
  }
  if (!best || !load.TryBeginRace(kMostRaces)) return false;
  raceHeld_ = true;
  const uint64_t expected = chunk.upperBound + 1 - from;
  try {
    buffer_.reserve(expected);
  } catch (const std::bad_alloc&) {
    // Racing only speeds the end up: without the memory the lag cut hands the chunk on.
    return false;
  }
  const std::string host = best->GetHost();
  load.Begin(host, expected);
  choice.unlock();

  racerParams_.selectedNode = best;
  racerParams_.exploration = false;
  racerParams_.freeRetry = false;
  from_ = from;
  expected_ = expected;
  try {
    writer_ = std::make_unique<Buffer>(buffer_, expected_);
    http::RequestParams request = racerParams_.ToRequestParams(writer_.get());
    request.rangeLower = static_cast<int64_t>(from_);
    request.maxBodyBytes = expected_;
    watch_ = std::make_unique<ChunkRequestWatch>(load, host, *racerParams_.nodeList,
                                                 RacerSettings(settings));
    request.watcher = watch_.get();
    racer_ = behavior_.requestFactory->CreateRequest(request, session_);
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception&) {
    // A racer that cannot be set up (a URL it cannot form, no memory, no thread) leaves the
    // lagging request to the lag cut, which hands the chunk on as usual.
    load.End(host, expected_, 0);
    racer_.reset();
    return false;
  }
  started_ = true;
  return true;
}

void ChunkRace::Run() {
  http::RequestResult result = racer_->Perform();
  watch_->Finish(result.bytesWritten);
  behavior_.optimizer->GetLoad().End(racerParams_.selectedNode->GetHost(), expected_,
                                     result.bytesWritten);
  const bool whole = result.state == http::State::Success &&
                     result.httpResponseCode == kPartialContent &&
                     result.bytesWritten == expected_ && buffer_.size() == expected_;
  if (result.state == http::State::Success && !whole) {
    result.state = http::State::DataMismatch;
    result.errorDetails = "body differs from the range raced for (HTTP " +
                          std::to_string(result.httpResponseCode) + ", " +
                          std::to_string(result.bytesWritten) + " of " +
                          std::to_string(expected_) + " bytes)";
  }
  bool won = false;
  {
    std::lock_guard lock(mutex_);
    result_ = result;
    finished_ = true;
    if (whole && !closed_) won = won_ = true;
  }
  // The lagging request stops at once; its work then writes the racer's bytes after its own.
  if (won) original_->Cancel();
}

bool ChunkRace::Settle(const http::RequestResult& original, bool interrupted) {
  if (!started_) return false;
  // A request cut (it stalled) or stopped by the racer's win leaves the chunk to the racer; any
  // other end of it decides the chunk without the racer.
  const bool waits = !interrupted && (original.state == http::State::Superseded ||
                                      original.state == http::State::Cancelled);
  if (!waits) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    racer_->Cancel();
  }
  thread_.join();
  http::RequestResult result(http::State::Idle, 0);
  bool won = false;
  {
    std::lock_guard lock(mutex_);
    won = won_ && waits;
    result = result_;
  }
  if (won) return true;
  // An interrupted transfer says nothing about the racer's node.
  if (interrupted) return false;
  if (result.state == http::State::Success || result.state == http::State::Cancelled) {
    result.state = http::State::Superseded;
    result.errorDetails = "the chunk's request finished first";
  }
  Tell(result);
  return false;
}

ChunkRequestReport ChunkRace::Report() const {
  NodeSelection choice = racerParams_;
  choice.candidates.clear();
  return ChunkRequestReport{result_, std::move(choice)};
}

void ChunkRace::Tell(const http::RequestResult& result) const {
  ChunkRequestReport report = Report();
  report.result = result;
  TellChunkRequestOutcome(behavior_, report);
}

}  // namespace kiv
