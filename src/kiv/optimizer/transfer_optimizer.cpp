// Shared part of every node chooser: the lock, the adaptive time-outs, the request limits, the
// node-load record and the filter of the candidates a request may go to now.
#include "kiv/optimizer/transfer_optimizer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "kiv/http/request.h"
#include "kiv/manifest/node_manifest.h"

namespace kiv {
namespace {

constexpr uint64_t kMaxSeconds = std::numeric_limits<int32_t>::max();
// Above this a doubled time-out would not fit in 32 bits.
constexpr int32_t kDoublingLimit = 1073741823;

// A host with fewer results than this is unexplored.
constexpr uint32_t kExploredCount = 2;

// How many requests share the base speeds: those in flight in all, or the transfer threads
// where that is not set.
int32_t Sharers(const EngineSettings& settings) {
  return settings.requestsInFlight > 0 ? settings.requestsInFlight : settings.transferThreads;
}

// The time the chunk takes when all parallel requests share the base speed, at least
// minTimeout. The product is taken in 64 bits: a large chunk times many threads must not wrap
// round to a tiny time-out that no request could meet.
int32_t ChunkTimeout(const NodeSelection& params, int32_t threads, int32_t baseSpeed,
                     int32_t minTimeout) {
  const uint64_t length =
      params.upperBound >= params.lowerBound ? params.upperBound - params.lowerBound + 1 : 1;
  // No single chunk spans 4 GiB; the cap keeps the product below 2^64 for any thread count.
  const uint64_t boundedLength = std::min<uint64_t>(length, uint64_t{1} << 32);
  const uint64_t sharers = threads > 0 ? static_cast<uint64_t>(threads) : 1;
  uint64_t seconds = boundedLength * sharers;
  if (baseSpeed > 0) seconds /= static_cast<uint64_t>(baseSpeed);
  seconds = std::min(seconds, kMaxSeconds);
  return std::max(static_cast<int32_t>(seconds), minTimeout);
}

}  // namespace

TransferOptimizer::TransferOptimizer(const EngineSettings& settings, NodeLoad::NowFunction now)
    : settings_(settings),
      adaptiveConnectTimeout_(settings.adaptiveConnectTimeoutMin),
      adaptiveLowSpeedTime_(settings.adaptiveLowSpeedTimeMin),
      load_(std::chrono::milliseconds(2000), std::move(now)) {}

TransferOptimizer::~TransferOptimizer() = default;

void TransferOptimizer::ReportResult(const NodeSelection& params,
                                     const http::RequestResult& result) {
  if (!params.selectedNode) {
    throw std::invalid_argument("TransferOptimizer::ReportResult called but no node is selected");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Exploration runs with fixed limits, so its outcome says nothing about the adaptive ones.
  if (!params.exploration) {
    if (result.state == http::State::Success) {
      if (adaptiveConnectTimeout_ > 0) {
        adaptiveConnectTimeout_ =
            std::max(adaptiveConnectTimeout_ - 1, settings_.adaptiveConnectTimeoutMin);
      }
      if (adaptiveLowSpeedTime_ > 0) {
        adaptiveLowSpeedTime_ =
            std::max(adaptiveLowSpeedTime_ - 1, settings_.adaptiveLowSpeedTimeMin);
      }
    } else if (result.state == http::State::Timeout) {
      if (adaptiveConnectTimeout_ < kDoublingLimit) {
        adaptiveConnectTimeout_ =
            std::min(2 * adaptiveConnectTimeout_, settings_.adaptiveConnectTimeoutMax);
      }
      if (adaptiveLowSpeedTime_ < kDoublingLimit) {
        adaptiveLowSpeedTime_ =
            std::min(2 * adaptiveLowSpeedTime_, settings_.adaptiveLowSpeedTimeMax);
      }
    }
  }
  RecordResult(params, result);
}

std::shared_ptr<NodeStatistics> TransferOptimizer::GetStatistics(const NodeManifest& node) {
  return node.GetStatistics();
}

NodeManifestList TransferOptimizer::AvailableCandidates(const NodeManifestList& candidates) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int32_t perNode = settings_.requestsPerNode;
  NodeManifestList available;
  available.reserve(candidates.size());
  for (const auto& node : candidates) {
    if (!node) continue;
    const std::string host = node->GetHost();
    const uint32_t requests = load_.Get(host).requests;
    if (perNode > 0 && requests >= static_cast<uint32_t>(perNode)) continue;
    if (requests > 0 && ResultCount(host) < kExploredCount) continue;
    available.push_back(node);
  }
  return available;
}

void TransferOptimizer::RequireCandidates(const NodeManifestList& candidates) {
  if (candidates.empty()) {
    throw std::invalid_argument("TransferOptimizer::GetNode received empty nodelist");
  }
  for (const auto& node : candidates) {
    if (!node) throw std::invalid_argument("TransferOptimizer::GetNode received a null node");
  }
}

uint32_t TransferOptimizer::ResultCount(const std::string&) {
  return std::numeric_limits<uint32_t>::max();
}

int32_t TransferOptimizer::GetAdaptiveConnectTimeout() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return adaptiveConnectTimeout_;
}

int32_t TransferOptimizer::GetAdaptiveLowSpeedTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return adaptiveLowSpeedTime_;
}

void TransferOptimizer::SelectAdaptive(NodeSelection& params,
                                       std::shared_ptr<NodeManifest> node) const {
  const int32_t threads = Sharers(settings_);
  const int32_t baseSpeed = settings_.adaptiveBaseSpeed;
  params.selectedNode = std::move(node);
  params.exploration = false;
  params.freeRetry = false;
  params.timeoutsCanGrow = adaptiveConnectTimeout_ < settings_.adaptiveConnectTimeoutMax ||
                           adaptiveLowSpeedTime_ < settings_.adaptiveLowSpeedTimeMax;
  params.connectTimeout = adaptiveConnectTimeout_;
  params.lowSpeedTime = adaptiveLowSpeedTime_;
  params.timeout = ChunkTimeout(params, threads, baseSpeed, settings_.adaptiveMinTimeout);
  // One request's share of the base speed; never 0, which would switch the check off.
  if (threads < 0) {
    params.lowSpeedLimit = 1;
  } else if (threads == 0) {
    params.lowSpeedLimit = std::max(baseSpeed, 1);
  } else {
    params.lowSpeedLimit = std::max(baseSpeed / threads, 1);
  }
}

void TransferOptimizer::SelectFixed(NodeSelection& params,
                                    std::shared_ptr<NodeManifest> node) const {
  const int32_t threads = Sharers(settings_);
  const int32_t baseSpeed = settings_.fixedBaseSpeed;
  params.selectedNode = std::move(node);
  params.exploration = true;
  params.freeRetry = true;
  params.timeoutsCanGrow = false;
  params.connectTimeout = settings_.fixedConnectTimeout;
  params.lowSpeedTime = settings_.fixedLowSpeedTime;
  params.timeout = ChunkTimeout(params, threads, baseSpeed, settings_.fixedMinTimeout);
  // 0 switches the low-speed check off.
  params.lowSpeedLimit = baseSpeed > 0 && threads > 0 ? baseSpeed / threads : 0;
}

}  // namespace kiv
