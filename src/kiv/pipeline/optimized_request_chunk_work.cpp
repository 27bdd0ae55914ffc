// One chunk's range requests: the chooser's node, the body into the view, the outcome counted.
#include "kiv/pipeline/optimized_request_chunk_work.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <new>
#include <thread>

#include "kiv/file/memory_mapped_data.h"
#include "kiv/http/request_factory.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/node_manifest.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"
#include "kiv/optimizer/node_load.h"
#include "kiv/pipeline/chunk_race.h"
#include "kiv/pipeline/chunk_request_report.h"
#include "kiv/pipeline/chunk_request_watch.h"
#include "kiv/pipeline/http_transfer_status_data.h"
#include "kiv/pipeline/transfer_exception_data.h"
#include "kiv/pipeline/transfer_http_writer.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_error_data.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace kiv {

namespace {

constexpr int32_t kPartialContent = 206;
// How long a request waits for a node with room before it takes the chooser's pick of every
// candidate, and how often it looks again meanwhile.
constexpr auto kLongestWaitForRoom = std::chrono::seconds(30);
constexpr auto kRoomPollInterval = std::chrono::milliseconds(50);

// A node's "success" only counts when it delivered exactly the chunk: a 206 answer whose body
// filled the view from lowerBound to upperBound. A short body, a 200 with the whole file or any
// other mismatch is the node's data fault, so those bytes are never checked as a finished
// attempt and the node is charged with a data mismatch.
void RequireExactChunk(http::RequestResult& result, const TransferSharedMapData& chunk,
                       uint64_t start, uint64_t endPosition) {
  if (result.state != http::State::Success) return;
  const char* problem = nullptr;
  if (result.httpResponseCode != kPartialContent) {
    problem = "answer is not a partial content (206) for a range request";
  } else if (result.bytesWritten != chunk.upperBound + 1 - start ||
             endPosition != chunk.upperBound + 1) {
    problem = "body length differs from the requested range";
  }
  if (problem == nullptr) return;
  result.state = http::State::DataMismatch;
  result.errorDetails = std::string(problem) + " (HTTP " + std::to_string(result.httpResponseCode) +
                        ", " + std::to_string(result.bytesWritten) + " of " +
                        std::to_string(chunk.upperBound + 1 - start) + " bytes)";
}

uint32_t TwiceTheNodes(const std::shared_ptr<NodeListManifest>& nodeList) {
  const size_t nodes = nodeList ? nodeList->GetNodes().size() : 0;
  return static_cast<uint32_t>(std::min<size_t>(nodes, UINT32_MAX / 2) * 2);
}

// What the chooser needs to learn from a result: the node and how it was chosen. The candidates
// are left out; they are not read after the choice.
NodeSelection ChoiceOf(const NodeSelection& params) {
  NodeSelection choice;
  choice.lowerBound = params.lowerBound;
  choice.upperBound = params.upperBound;
  choice.selectedNode = params.selectedNode;
  choice.freeRetry = params.freeRetry;
  choice.timeoutsCanGrow = params.timeoutsCanGrow;
  choice.exploration = params.exploration;
  choice.connectTimeout = params.connectTimeout;
  choice.timeout = params.timeout;
  choice.lowSpeedLimit = params.lowSpeedLimit;
  choice.lowSpeedTime = params.lowSpeedTime;
  return choice;
}

}  // namespace

OptimizedRequestChunkWork::OptimizedRequestChunkWork(
    uint32_t maxRetries, std::shared_ptr<TransferWorkInterface> workInterface,
    std::shared_ptr<TransferSharedMapData> chunk)
    : TransferWork(std::move(workInterface)),
      LimitedRetrySimpleWork(GetWorkInterface()->GetBehavior().logManager, maxRetries),
      chunk_(chunk),
      params_(GetWorkInterface()->GetNodeList(), GetWorkInterface()->GetParamsRef(),
              std::move(chunk)),
      freeRetryLimit_(TwiceTheNodes(params_.nodeList)) {
  if (auto* log = GetWorkInterface()->GetBehavior().logManager) AddRetryCallback(log);
}

void OptimizedRequestChunkWork::Describe(boost::property_tree::ptree& tree) const {
  tree.put("name", std::string("OptimizedRequestChunkWork"));
  DescribeTransferId(tree);
  if (chunk_) chunk_->Describe(tree);
}

bool OptimizedRequestChunkWork::CanRetry() {
  // Other chunks' successes can keep the adaptive limits below their maxima for as long as this
  // chunk's nodes stall, so the chooser alone does not bound the free retries.
  if (params_.freeRetry && freeRetries_ < freeRetryLimit_) {
    ++freeRetries_;
    return true;
  }
  return LimitedRetrySimpleWork::CanRetry();
}

void OptimizedRequestChunkWork::Reset() {
  LimitedRetrySimpleWork::Reset();
  freeRetries_ = 0;
}

WorkResult OptimizedRequestChunkWork::ResultForState(http::State state) {
  using http::State;
  switch (state) {
    case State::Success:
      return WorkResult::Success;
    case State::Cancelled:
      return WorkResult::Interrupted;
    case State::BadUrl:
    case State::ResolveFailed:
    case State::ConnectFailed:
    case State::HttpClientError:
    case State::HttpServerError:
    case State::ConnectionReset:
    case State::DataMismatch:
    case State::Timeout:
    case State::OtherError:
    case State::Superseded:
      return WorkResult::RetryableError;
    default:  // Idle, Running, WriteFailed, OutOfMemory and values out of range
      return WorkResult::FatalError;
  }
}

bool OptimizedRequestChunkWork::IsReportedToChooser(http::State state) {
  const WorkResult result = ResultForState(state);
  return result == WorkResult::Success || result == WorkResult::RetryableError;
}

void OptimizedRequestChunkWork::ClearRequest() {
  std::shared_ptr<http::Request> request;
  {
    std::lock_guard lock(requestLock_);
    request.swap(request_);
  }
  // The last holder returns a pooled request to its session here, outside the lock.
}

WorkStatus OptimizedRequestChunkWork::ExecuteTask() {
  if (!chunk_ || !chunk_->GetView()) {
    return WorkStatus(
        WorkResult::FatalError,
        MakeTransferErrorData(TransferError::InternalError,
                              "OptimizedRequestChunkWork::ExecuteTask has no shared map"));
  }
  try {
    return Attempt();
  } catch (const std::bad_alloc&) {
    ClearRequest();
    return WorkStatus(
        WorkResult::FatalError,
        MakeTransferExceptionData(std::current_exception(), TransferError::OutOfMemory));
  } catch (...) {
    // Anything else is an internal error, the exception kept in the status.
    ClearRequest();
    return WorkStatus(
        WorkResult::FatalError,
        MakeTransferExceptionData(std::current_exception(), TransferError::InternalError));
  }
}

std::optional<WorkStatus> OptimizedRequestChunkWork::ChooseNode(uint64_t expected) {
  const TransferBehavior& behavior = GetWorkInterface()->GetBehavior();
  TransferOptimizer& optimizer = *behavior.optimizer;
  NodeLoad& load = optimizer.GetLoad();
  const uint32_t limit = static_cast<uint32_t>(std::max(behavior.settings.requestsInFlight, 0));
  // A request waits for a node with room: a node takes at most requestsPerNode requests, an
  // unexplored one a single request, and the engine at most requestsInFlight in all. The wait
  // ends as requests end (each is bounded by its time-outs and cuts); it never outlasts the
  // bound below, after which the request goes to the chooser's pick of every candidate.
  const auto giveUp = std::chrono::steady_clock::now() + kLongestWaitForRoom;
  NodeManifestList all = params_.candidates;
  // While this request looks for a node, the download is not at its end: no chunk is raced.
  struct Waiting {
    NodeLoad& load;
    explicit Waiting(NodeLoad& l) : load(l) { load.BeginWaiting(); }
    ~Waiting() { load.EndWaiting(); }
  } waiting(load);
  while (true) {
    std::unique_lock choice = load.LockChoice();
    const uint64_t ended = load.Ended();
    NodeManifestList available = optimizer.AvailableCandidates(all);
    const bool room = limit == 0 || load.TotalRequests() < limit;
    if ((!available.empty() && room) || std::chrono::steady_clock::now() >= giveUp) {
      if (!available.empty() && room) params_.candidates = std::move(available);
      try {
        optimizer.GetNode(params_);
      } catch (...) {
        // Whatever the optimizer threw, every candidate is back before the error goes on.
        params_.candidates = std::move(all);
        throw;
      }
      params_.candidates = std::move(all);
      load.Begin(params_.selectedNode->GetHost(), expected);
      return std::nullopt;
    }
    choice.unlock();
    if (IsInterrupted()) {
      return WorkStatus(WorkResult::Interrupted,
                        std::make_shared<HttpTransferStatusData>(
                            std::string(), http::RequestResult(http::State::Cancelled, 0)));
    }
    load.WaitForEnd(ended, kRoomPollInterval);
  }
}

WorkStatus OptimizedRequestChunkWork::Attempt() {
  const TransferBehavior& behavior = GetWorkInterface()->GetBehavior();
  // A free retry is granted per attempt: the chooser decides it afresh, and a time-out or a cut
  // may add it below.
  params_.freeRetry = false;
  // Bytes kept from a superseded request stay; the request asks for the rest.
  const uint64_t start = chunk_->ContinueFrom();
  const uint64_t expected = chunk_->upperBound + 1 - start;
  if (auto waited = ChooseNode(expected)) return *waited;
  const std::string host = params_.selectedNode->GetHost();
  // From here the node counts this request as in flight (ChooseNode began it); End below and
  // the guard account its end on every path.
  struct InFlight {
    NodeLoad& load;
    const std::string& host;
    uint64_t expected;
    bool ended = false;
    void End(uint64_t received) {
      if (ended) return;
      ended = true;
      load.End(host, expected, received);
    }
    ~InFlight() { End(0); }
  } inFlight{behavior.optimizer->GetLoad(), host, expected};
  if (start == chunk_->lowerBound) chunk_->Rewind();

  TransferHttpWriter writer(chunk_);
  http::RequestParams requestParams = params_.ToRequestParams(&writer);
  NodeLoad& load = behavior.optimizer->GetLoad();
  ChunkRequestWatch watch(load, host, *params_.nodeList, behavior.settings);
  requestParams.watcher = &watch;
  std::shared_ptr<http::Request> request =
      behavior.requestFactory->CreateRequest(requestParams, GetWorkInterface()->GetSession());
  {
    std::lock_guard lock(requestLock_);
    request_ = request;
  }
  // At a download's end a lagging request is raced rather than cut (see ChunkRace); the race
  // ends before this attempt does, whichever way it goes.
  std::optional<ChunkRace> race;
  if (behavior.settings.endGameRacing) {
    race.emplace(behavior, GetWorkInterface()->GetSession(), params_, request);
    const std::shared_ptr<file::MemoryMappedData> racedView = chunk_->GetView();
    watch.SetRaceStarter([&race, racedView] { return race->TryStart(racedView->Tell()); });
  }
  // An interrupt that came before the request was stored is seen here; one that comes after
  // finds the request and cancels it.
  if (IsInterrupted()) request->Cancel();

  http::RequestResult result = request->Perform();
  watch.Finish(result.bytesWritten);
  // The node has room again before the outcome is accounted.
  inFlight.End(result.bytesWritten);
  const bool racerWon = race && race->Settle(result, IsInterrupted());
  const std::shared_ptr<file::MemoryMappedData> view = chunk_->GetView();
  const uint64_t endPosition = view ? view->Tell() : start;
  if (racerWon) {
    result.state = http::State::Superseded;
    result.errorDetails = "lost the race for the rest of its chunk to " + race->Node()->GetHost();
  } else {
    RequireExactChunk(result, *chunk_, start, endPosition);
  }

  // The chunk's record, which the following check uses to blame the node for bad bytes.
  const NodeManifestList& nodes = params_.nodeList->GetNodes();
  const auto indexOf = [&nodes](const std::shared_ptr<NodeManifest>& node) {
    return static_cast<uint32_t>(std::find(nodes.begin(), nodes.end(), node) - nodes.begin());
  };
  chunk_->RecordAttempt(indexOf(params_.selectedNode), result, endPosition);
  if (racerWon) {
    return RacerWon(*race, writer, endPosition, std::move(result), indexOf(params_.selectedNode),
                    indexOf(race->Node()));
  }

  const auto data = std::make_shared<HttpTransferStatusData>(host, result);
  const WorkResult workResult = ResultForState(result.state);

  auto report = std::make_unique<ChunkRequestReport>(ChunkRequestReport{result, ChoiceOf(params_)});
  if (workResult == WorkResult::Success) {
    // Bytes that arrived whole may still be wrong: the node is credited only once the chunk's
    // check has passed them, so that a node serving corrupt bodies is blamed instead of
    // winning chunks as a fast one.
    chunk_->HoldReport(std::move(report));
  } else {
    // A success held from an earlier attempt whose check never ran says nothing either way.
    chunk_->TakeHeldReport();
    TellChunkRequestOutcome(behavior, *report);
  }
  if (workResult != WorkResult::Interrupted) params_.RemoveSelectedNode();
  if (result.state == http::State::Timeout && params_.timeoutsCanGrow) params_.freeRetry = true;
  // A cut request was healthy, only slower than another node: its chunk goes on elsewhere
  // without using up a retry.
  if (result.state == http::State::Superseded) params_.freeRetry = true;

  request.reset();
  ClearRequest();
  return WorkStatus(workResult, data);
}

WorkStatus OptimizedRequestChunkWork::RacerWon(ChunkRace& race, http::WriteCallback& writer,
                                               uint64_t endPosition,
                                               http::RequestResult original,
                                               uint32_t originalIndex, uint32_t racerIndex) {
  const TransferBehavior& behavior = GetWorkInterface()->GetBehavior();
  // The lagging request lost: a superseded request, told at once (a success held from an
  // earlier attempt says nothing either way).
  chunk_->TakeHeldReport();
  TellChunkRequestOutcome(behavior, ChunkRequestReport{std::move(original), ChoiceOf(params_)});
  params_.RemoveSelectedNode();

  // The racer's bytes past what the lagging request had written go after them, through the
  // request's writer: they count into the progress now, and only those. The racer's node is
  // told its whole range, which it delivered at its speed.
  ChunkRequestReport report = race.Report();
  const std::vector<char>& bytes = race.Bytes();
  const uint64_t had = endPosition > race.From() ? endPosition - race.From() : 0;
  const uint64_t skip = std::min<uint64_t>(had, bytes.size());
  http::RequestResult record = report.result;
  record.bytesWritten = 0;
  if (skip < bytes.size()) {
    const http::RequestResult written = writer.Write(bytes.data() + skip, bytes.size() - skip);
    record.bytesWritten = written.bytesWritten;
    if (written.state != http::State::Success) {
      record.state = written.state;
      record.errorDetails = written.errorDetails;
    }
  }
  const std::shared_ptr<file::MemoryMappedData> view = chunk_->GetView();
  const uint64_t racerEnd = view ? view->Tell() : endPosition;
  RequireExactChunk(record, *chunk_, endPosition, racerEnd);
  report.result.state = record.state;
  report.result.errorDetails = record.errorDetails;
  if (record.bytesWritten == 0 && record.state == http::State::Success) {
    // The lagging request had every byte when the racer won: the chunk is its bytes alone, so a
    // failed check blames its node, and the racer lost after all.
    chunk_->RecordAttempt(originalIndex, record, racerEnd);
    report.result.state = http::State::Superseded;
    report.result.errorDetails = "the chunk's request had every byte";
    TellChunkRequestOutcome(behavior, report);
    ClearRequest();
    return WorkStatus(WorkResult::Success,
                      std::make_shared<HttpTransferStatusData>(
                          params_.selectedNode->GetHost(), record));
  }
  chunk_->RecordAttempt(racerIndex, record, racerEnd);

  const std::string host = report.selection.selectedNode->GetHost();
  const auto data = std::make_shared<HttpTransferStatusData>(host, record);
  const WorkResult workResult = ResultForState(record.state);
  if (workResult == WorkResult::Success) {
    // Checked with the chunk like any success; bytes of both nodes blame neither.
    chunk_->HoldReport(std::make_unique<ChunkRequestReport>(std::move(report)));
  } else {
    TellChunkRequestOutcome(behavior, report);
  }
  ClearRequest();
  return WorkStatus(workResult, data);
}

void OptimizedRequestChunkWork::Interrupt() {
  std::shared_ptr<http::Request> request;
  {
    std::lock_guard lock(requestLock_);
    request = request_;
  }
  if (request) request->Cancel();
}

}  // namespace kiv
