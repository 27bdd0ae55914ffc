// The watch over a running chunk request.
#include "kiv/pipeline/chunk_request_watch.h"

#include <algorithm>

#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/node_manifest.h"
#include "kiv/settings/engine_settings.h"

namespace kiv {
namespace {

// The other nodes' rates are looked at this often, not at every block.
constexpr auto kLookInterval = std::chrono::milliseconds(100);

}  // namespace

RequestCut::Limits ChunkRequestWatch::LimitsFrom(const EngineSettings& settings) {
  RequestCut::Limits limits;
  limits.stall = std::chrono::milliseconds(
      static_cast<int64_t>(std::max(settings.requestStallSeconds, 0)) * 1000);
  limits.lagFactor = static_cast<uint32_t>(std::max(settings.lagFactor, 0));
  limits.lag = std::chrono::milliseconds(std::max(settings.lagMs, 0));
  return limits;
}

ChunkRequestWatch::ChunkRequestWatch(NodeLoad& load, std::string host,
                                     const NodeListManifest& nodes,
                                     const EngineSettings& settings)
    : load_(load),
      host_(std::move(host)),
      perNode_(static_cast<uint32_t>(std::max(settings.requestsPerNode, 1))),
      cut_(LimitsFrom(settings), load.Now()),
      nextLook_(load.Now()) {
  for (const auto& node : nodes.GetNodes()) {
    if (!node) continue;
    std::string other = node->GetHost();
    if (other != host_ && std::find(otherHosts_.begin(), otherHosts_.end(), other) ==
                              otherHosts_.end()) {
      otherHosts_.push_back(std::move(other));
    }
  }
}

void ChunkRequestWatch::Deliver(uint64_t bytesWritten) {
  if (bytesWritten <= delivered_) return;
  load_.Deliver(host_, bytesWritten - delivered_);
  delivered_ = bytesWritten;
}

std::string ChunkRequestWatch::Check(uint64_t bytesWritten) {
  Deliver(bytesWritten);
  const auto now = load_.Now();
  if (now >= nextLook_) {
    alternative_ = Alternative();
    nextLook_ = now + kLookInterval;
  }
  std::string reason = cut_.Check(now, bytesWritten, alternative_);
  // A lagging request that is raced keeps its bytes coming: whichever finishes first wins. A
  // stall still ends it; the race then goes on alone.
  if (!reason.empty() && cut_.LastWasLag() && raceStarter_ && raceStarter_()) return {};
  return reason;
}

void ChunkRequestWatch::Finish(uint64_t bytesWritten) { Deliver(bytesWritten); }

double ChunkRequestWatch::Alternative() const {
  double best = 0;
  for (const std::string& host : otherHosts_) {
    const NodeLoad::HostLoad other = load_.Get(host);
    if (other.requests >= perNode_ || other.rate <= 0) continue;
    // The node's uplink is shared by its requests: one more gets its share.
    best = std::max(best, other.rate / static_cast<double>(other.requests + 1));
  }
  return best;
}

}  // namespace kiv
