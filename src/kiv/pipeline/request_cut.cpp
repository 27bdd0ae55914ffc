// The stall and lag cuts of a chunk request.
#include "kiv/pipeline/request_cut.h"

#include <cstdio>

namespace kiv {
namespace {

double Seconds(RequestCut::Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string KilobytesPerSecond(double rate) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f kB/s", rate / 1000.0);
  return text;
}

}  // namespace

RequestCut::RequestCut(const Limits& limits, Clock::time_point start)
    : limits_(limits), start_(start), lastByte_(start) {}

std::string RequestCut::Check(Clock::time_point now, uint64_t received, double alternative) {
  if (received > received_) {
    received_ = received;
    lastByte_ = now;
  }
  lastWasLag_ = false;
  // The stall clock runs from the start too: a node that answers nothing at all is a stall.
  if (limits_.stall.count() > 0 && now - lastByte_ >= limits_.stall) {
    char text[48];
    std::snprintf(text, sizeof(text), "no byte for %g s", Seconds(limits_.stall));
    return text;
  }
  // A rate is judged once the request has run a quarter of the lag time: enough to see past
  // its first byte's delay, short enough that a chunk on a slow node at a download's end gives
  // way before it would have ended anyway.
  const auto elapsed = now - start_;
  if (limits_.lagFactor == 0 || elapsed < limits_.lag / 4 || alternative <= 0) {
    laggingSince_.reset();
    return {};
  }
  const double rate = static_cast<double>(received_) / Seconds(elapsed);
  if (rate * limits_.lagFactor >= alternative) {
    laggingSince_.reset();
    return {};
  }
  if (!laggingSince_) laggingSince_ = now;
  // The further behind, the sooner: a request at a tenth of the threshold waits a tenth of the
  // lag time, so a dribbling node's chunk gives way as soon as a fast node has room (the end of
  // a download), while one near the threshold must stay behind for the whole lag time.
  const auto wait = std::chrono::duration_cast<Clock::duration>(
      limits_.lag * (rate * limits_.lagFactor / alternative));
  if (now - *laggingSince_ < wait) return {};
  lastWasLag_ = true;
  return "running at " + KilobytesPerSecond(rate) + " while another node offers " +
         KilobytesPerSecond(alternative);
}

}  // namespace kiv
