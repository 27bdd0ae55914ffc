// Watches one running chunk request: feeds the bytes it receives into the node load (so rates
// are known while chunks are still arriving) and ends it when it stalls or lags far behind what
// another node with room offers, unless a race for the rest of its chunk lets it go on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kiv/http/request.h"
#include "kiv/optimizer/node_load.h"
#include "kiv/pipeline/request_cut.h"

namespace kiv {

class NodeListManifest;
struct EngineSettings;

class ChunkRequestWatch : public http::RequestWatcher {
 public:
  // host: the node serving the request; nodes: the transfer's node list, whose other hosts are
  // where the chunk could go on.
  ChunkRequestWatch(NodeLoad& load, std::string host, const NodeListManifest& nodes,
                    const EngineSettings& settings);

  // Called on the request's thread each time the request lags far enough to be cut: true while
  // another request races it for the rest of its chunk, and the request goes on instead of
  // ending.
  void SetRaceStarter(std::function<bool()> start) { raceStarter_ = std::move(start); }

  std::string Check(uint64_t bytesWritten) override;
  // Accounts what arrived after the last check; once, when the request has ended.
  void Finish(uint64_t bytesWritten);

  static RequestCut::Limits LimitsFrom(const EngineSettings& settings);

 private:
  void Deliver(uint64_t bytesWritten);
  // Bytes per second one more request would get on the best other node with room.
  double Alternative() const;

  NodeLoad& load_;
  const std::string host_;
  std::vector<std::string> otherHosts_;
  const uint32_t perNode_;
  RequestCut cut_;
  uint64_t delivered_ = 0;
  NodeLoad::Clock::time_point nextLook_;
  double alternative_ = 0;
  std::function<bool()> raceStarter_;
};

}  // namespace kiv
