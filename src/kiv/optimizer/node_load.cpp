// The per-host record of requests in flight, expected bytes and recently delivered rate.
#include "kiv/optimizer/node_load.h"

#include <algorithm>
#include <deque>

namespace kiv {

struct NodeLoad::Host {
  struct Delivery {
    Clock::time_point time;
    uint64_t bytes;
  };
  struct Busy {
    Clock::time_point start;
    Clock::time_point end;
  };

  uint32_t requests = 0;
  uint64_t bytesInFlight = 0;
  // Oldest first; windowBytes is the sum of their bytes.
  std::deque<Delivery> deliveries;
  uint64_t windowBytes = 0;
  // Closed periods with at least one request in flight, oldest first; the open one, if any,
  // started at busySince.
  std::deque<Busy> busy;
  Clock::time_point busySince{};
  // The rate when the host last went idle: what it reports while no busy time is in the window.
  double idleRate = 0.0;
};

NodeLoad::NodeLoad(std::chrono::milliseconds window, NowFunction now)
    : window_(window),
      grain_(std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(window) / 64,
                                       Clock::duration(1))),
      now_(std::move(now)) {}

NodeLoad::~NodeLoad() = default;

void NodeLoad::Begin(const std::string& host, uint64_t bytes) {
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  Host& record = HostOf(host);
  Prune(record, now);
  if (record.requests == 0) record.busySince = now;
  ++record.requests;
  record.bytesInFlight += bytes;
}

void NodeLoad::Deliver(const std::string& host, uint64_t bytes) {
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  Host& record = HostOf(host);
  Prune(record, now);
  // Blocks arrive up to ~100 times a second per request; close ones are summed into one record,
  // which moves their time back by less than a grain.
  if (!record.deliveries.empty() && now - record.deliveries.back().time < grain_) {
    record.deliveries.back().bytes += bytes;
  } else {
    record.deliveries.push_back({now, bytes});
  }
  record.windowBytes += bytes;
  record.bytesInFlight -= std::min(record.bytesInFlight, bytes);
}

void NodeLoad::End(const std::string& host, uint64_t expected, uint64_t received) {
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  Host& record = HostOf(host);
  if (record.requests == 0) return;
  ++endCount_;
  ended_.notify_all();
  Prune(record, now);
  // What the request still expected leaves with it; its received bytes left as they arrived.
  const uint64_t unreceived = expected - std::min(expected, received);
  record.bytesInFlight -= std::min(record.bytesInFlight, unreceived);
  if (--record.requests > 0) return;
  // Idle: nothing is expected any more, whatever rounding the deliveries left.
  record.bytesInFlight = 0;
  if (now > record.busySince) record.busy.push_back({record.busySince, now});
  record.idleRate = WindowRate(record, now);
}

uint64_t NodeLoad::Ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return endCount_;
}

void NodeLoad::WaitForEnd(uint64_t seen, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait_for(lock, limit, [&] { return endCount_ != seen; });
}

void NodeLoad::BeginWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++waiting_;
}

void NodeLoad::EndWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_ > 0) --waiting_;
}

uint32_t NodeLoad::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

bool NodeLoad::TryBeginRace(uint32_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (races_ >= limit) return false;
  ++races_;
  return true;
}

void NodeLoad::EndRace() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (races_ > 0) --races_;
}

uint32_t NodeLoad::Races() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return races_;
}

uint32_t NodeLoad::TotalRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t total = 0;
  for (const auto& [name, record] : hosts_) total += record->requests;
  return total;
}

NodeLoad::HostLoad NodeLoad::Get(const std::string& host) const {
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = hosts_.find(host);
  if (found == hosts_.end()) return {};
  const Host& record = *found->second;
  return {record.requests, record.bytesInFlight, RateOf(record, now)};
}

double NodeLoad::BestRatePerRequest() const {
  const Clock::time_point now = now_();
  const Clock::time_point start = now - window_;
  std::lock_guard<std::mutex> lock(mutex_);
  double best = 0.0;
  for (const auto& [name, record] : hosts_) {
    if (record->deliveries.empty() || record->deliveries.back().time <= start) continue;
    // A host without requests now would give all of its rate to a new one.
    const double perRequest = RateOf(*record, now) / std::max<uint32_t>(record->requests, 1);
    best = std::max(best, perRequest);
  }
  return best;
}

NodeLoad::Host& NodeLoad::HostOf(const std::string& host) {
  auto& record = hosts_[host];
  if (!record) record = std::make_unique<Host>();
  return *record;
}

double NodeLoad::RateOf(const Host& host, Clock::time_point now) const {
  // Once idle, the window only loses busy time while the bytes of its last moments stay in: the
  // ratio would swell just before they leave. The rate at the moment it went idle stands.
  if (host.requests == 0) return host.idleRate;
  return WindowRate(host, now);
}

double NodeLoad::WindowRate(const Host& host, Clock::time_point now) const {
  const Clock::time_point start = now - window_;
  // Readers do not prune, so entries that have just left the window are skipped here.
  uint64_t bytes = host.windowBytes;
  for (const auto& delivery : host.deliveries) {
    if (delivery.time > start) break;
    bytes -= delivery.bytes;
  }
  Clock::duration busy{0};
  for (const auto& period : host.busy) {
    const auto from = std::max(period.start, start);
    const auto to = std::min(period.end, now);
    if (to > from) busy += to - from;
  }
  if (host.requests > 0 && now > host.busySince) busy += now - std::max(host.busySince, start);
  if (busy <= Clock::duration::zero()) return host.idleRate;
  return static_cast<double>(bytes) / std::chrono::duration<double>(busy).count();
}

void NodeLoad::Prune(Host& host, Clock::time_point now) const {
  const Clock::time_point start = now - window_;
  while (!host.deliveries.empty() && host.deliveries.front().time <= start) {
    host.windowBytes -= host.deliveries.front().bytes;
    host.deliveries.pop_front();
  }
  while (!host.busy.empty() && host.busy.front().end <= start) host.busy.pop_front();
}

}  // namespace kiv
