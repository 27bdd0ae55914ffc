// When a running chunk request gives way: it received nothing for the stall time, or it has run
// far below what one more request on another node with room would get, for a short while. Its
// bytes are kept and the chunk goes on from another node, so one slow or stalling node never
// holds a download. Times come from the caller, so the decision can be checked exactly.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kiv {

class RequestCut {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // No byte for this long ends the request; 0: never.
    std::chrono::milliseconds stall{3000};
    // Less than 1 / lagFactor of the alternative's rate ends it once that has lasted a share of
    // lag: the request's rate times lagFactor over the alternative's (and the request has run a
    // quarter of lag at least); 0: never.
    uint32_t lagFactor = 4;
    std::chrono::milliseconds lag{1000};
  };

  RequestCut(const Limits& limits, Clock::time_point start);

  // received: the bytes the request has received so far; alternative: bytes per second that one
  // more request would get on the best other node with room, 0 when no other node has room or
  // a known rate. Returns why the request should end now, or the empty text to go on.
  std::string Check(Clock::time_point now, uint64_t received, double alternative);
  // Whether the last reason Check gave was the lag (else the stall, or none).
  bool LastWasLag() const { return lastWasLag_; }

 private:
  const Limits limits_;
  const Clock::time_point start_;
  Clock::time_point lastByte_;
  uint64_t received_ = 0;
  std::optional<Clock::time_point> laggingSince_;
  bool lastWasLag_ = false;
};

}  // namespace kiv
