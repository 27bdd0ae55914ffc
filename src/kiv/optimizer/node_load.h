// What every node host is doing right now, shared by all transfers of the engine: the requests
// in flight on it, the bytes those requests still expect, and the rate at which the host has
// delivered bytes lately (measured from body blocks as they arrive, not only after a chunk
// verifies). Chunk requests write it; the choosers, the candidate filter and the lag cut read it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kiv {

class NodeLoad {
 public:
  using Clock = std::chrono::steady_clock;
  // Injected so that rates and lag decisions can be checked with exact times.
  using NowFunction = std::function<Clock::time_point()>;

  struct HostLoad {
    uint32_t requests = 0;       // requests in flight
    uint64_t bytesInFlight = 0;  // bytes those requests still expect
    // Bytes per second the host delivered over the window, counted only over the time it had a
    // request in flight (an idle host keeps the rate it last showed); 0 before any byte.
    double rate = 0;
  };

  // window: how far back delivered bytes count towards a host's rate.
  explicit NodeLoad(std::chrono::milliseconds window = std::chrono::milliseconds(2000),
                    NowFunction now = &Clock::now);
  ~NodeLoad();

  // A request to host starts and expects bytes in all.
  void Begin(const std::string& host, uint64_t bytes);
  // bytes more arrived from host for one of its requests.
  void Deliver(const std::string& host, uint64_t bytes);
  // A request to host ended; expected is what Begin was given, received what arrived of it.
  void End(const std::string& host, uint64_t expected, uint64_t received);

  HostLoad Get(const std::string& host) const;
  // Requests in flight on every host together.
  uint32_t TotalRequests() const;

  // Held by a request from its look for a node with room to its Begin, so that two requests
  // never both take a node's last room.
  std::unique_lock<std::mutex> LockChoice() { return std::unique_lock<std::mutex>(choiceMutex_); }
  // How many requests have ended so far; WaitForEnd waits for it to pass seen.
  uint64_t Ended() const;
  // Returns once a request has ended after seen was read, or after at most limit.
  void WaitForEnd(uint64_t seen, std::chrono::milliseconds limit) const;
  // The highest rate per request in flight among hosts that have delivered within the window:
  // what one request of the best node gets now; 0 when none has.
  double BestRatePerRequest() const;
  // Chunk requests looking for a node (from their look for room to their Begin): while none
  // does, every chunk still to fetch has a request in flight, the end of a download.
  void BeginWaiting();
  void EndWaiting();
  uint32_t Waiting() const;
  // Races for lagging chunks running now: TryBeginRace takes one if fewer than limit run.
  bool TryBeginRace(uint32_t limit);
  void EndRace();
  uint32_t Races() const;

  // The injected clock's time.
  Clock::time_point Now() const { return now_(); }

 private:
  // One host's counters, its recent deliveries and its recent busy periods; under mutex_.
  struct Host;

  // The host's record, created on first use; mutex_ held.
  Host& HostOf(const std::string& host);
  // The host's rate at now (see HostLoad::rate); mutex_ held.
  double RateOf(const Host& host, Clock::time_point now) const;
  // Bytes delivered in the window over the busy time in it, the idle rate without busy time;
  // mutex_ held.
  double WindowRate(const Host& host, Clock::time_point now) const;
  // Drops deliveries and busy periods that have left the window; mutex_ held.
  void Prune(Host& host, Clock::time_point now) const;

  const std::chrono::milliseconds window_;
  // Deliveries closer together than this share one record, so that a host's record holds at
  // most about 64 entries whatever the block rate.
  const Clock::duration grain_;
  const NowFunction now_;
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  uint64_t endCount_ = 0;
  uint32_t waiting_ = 0;
  uint32_t races_ = 0;
  std::mutex choiceMutex_;
  std::unordered_map<std::string, std::unique_ptr<Host>> hosts_;
};

}  // namespace kiv
