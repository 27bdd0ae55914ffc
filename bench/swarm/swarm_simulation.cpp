// A simulated swarm of clients fetching one package from nodes of uneven capacity, each client
// choosing nodes with a real chooser on a simulated clock; compares both choosers with a
// capacity-proportional allocation and writes a Markdown table and an SVG plot.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kiv/http/request.h"
#include "kiv/manifest/node_list_manifest.h"
#include "kiv/manifest/standard_node_manifest.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/transfer_optimizer.h"
#include "kiv/optimizer/transfer_optimizer_factory.h"
#include "kiv/pipeline/chunk_request_watch.h"

namespace {

// Every setting of a run: Parse overrides these defaults from the command line, and MakeWorld and
// each Simulate only read them. With the defaults a package is 200 chunks of 1 MiB, and a client
// alone on its link needs at least 209715200 / 100e6 ≈ 2.10 s, the link floor the table prints.
struct Options {
  // Mean rate of the arrival process in MakeWorld: 10000 per hour is about 2.78 clients a second,
  // a mean gap of 0.36 s.
  double clientsPerHour = 10000;
  int nodes = 50;
  double medianCapacity = 50e6;  // bytes per second
  // Capacities are median · exp(N(0, sigma)); with sigma 1 about two thirds of the nodes fall
  // between 50e6 / e ≈ 18.4 and 50e6 · e ≈ 136 MB/s.
  double capacitySigma = 1.0;    // of the natural logarithm
  double linkCapacity = 100e6;   // bytes per second, per client
  uint64_t packageBytes = 200ull << 20;
  uint64_t chunkBytes = 1ull << 20;
  // Clients arriving before this are simulated but not counted, and nothing moved before it enters
  // the per-node figures.
  double warmupSeconds = 600;
  double measuredSeconds = 3600;
  // The simulated clock advances by this step; a request that ends inside a step gets its exact
  // finish time by interpolation.
  double stepSeconds = 0.02;
  uint32_t seed = 1;
  // The engine's stall and lag cuts end requests that fall far behind (--no-cuts: never).
  bool cuts = true;
  // Threads in main, each running whole simulations one policy at a time; values below 1 still
  // give one thread.
  int jobs = 1;
  // Folder that receives swarm.md, swarm.svg and swarm-nodes.csv.
  std::string out = ".";
  // The ways of choosing that run, in the table's order.
  std::vector<std::string> policies = {"capacity-proportional", "proportional-gambling",
                                       "expected-finish"};
};

// What the same arrivals on the same nodes gave under one way of choosing.
struct Result {
  std::string policy;
  std::vector<double> completion;  // seconds, clients that arrived in the measured period
  std::vector<double> demand;      // per node: time-averaged demanded bytes per second
  std::vector<double> overloaded;  // per node: share of the measured time demand > capacity
  std::vector<double> served;      // per node: bytes delivered in the measured period
  // Bytes moved in the measured period by requests whose selection the chooser flagged as
  // exploration.
  double explorationBytes = 0;
  double explorationRequestSeconds = 0;
  double totalBytes = 0;
  double totalRequestSeconds = 0;
  // Requests started over the whole run, warm-up included, as are waits; cuts count only in the
  // measured period.
  uint64_t choices = 0;
  uint64_t waits = 0;  // times a client with a free slot found every candidate busy
  uint64_t cuts = 0;   // requests ended by a stall or lag cut, measured period
  // Real time the Simulate call took, not simulated time.
  double wallSeconds = 0;
};

// The swarm's nodes as a transfer's node list: what a request's watch looks at for where its
// chunk could go on.
class SwarmNodeList : public kiv::NodeListManifest {
 public:
  // The list is filled directly by MakeWorld, so parsing it has no use here.
  void Load(const boost::property_tree::ptree&) override {
    throw std::logic_error("the swarm's node list is made, not read");
  }
  const kiv::NodeManifestList& GetNodes() const override { return nodes; }
  kiv::NodeManifestList nodes;
};

// Built once by MakeWorld and only read afterwards, so every policy, on any thread, sees the same
// capacities, nodes and arrivals.
struct World {
  std::vector<double> capacity;  // per node
  std::vector<double> arrivals;  // seconds, ascending
  kiv::NodeManifestList nodes;
  SwarmNodeList nodeList;
};

// One generator seeded with o.seed draws the capacities first and then the arrival gaps, so
// changing --nodes also shifts every arrival time.
World MakeWorld(const Options& o) {
  World world;
  std::mt19937_64 random(o.seed);
  std::normal_distribution<double> normal(0.0, o.capacitySigma);
  for (int j = 0; j < o.nodes; ++j) {
    world.capacity.push_back(o.medianCapacity * std::exp(normal(random)));
    char host[32];
    // Simulate reads the node index back from the host after its first four characters, so this
    // format and the index must agree.
    std::snprintf(host, sizeof host, "node%02d.example", j);
    world.nodes.push_back(std::make_shared<kiv::StandardNodeManifest>(
        host, host, "/packages/", 1, std::make_shared<kiv::NodeStatistics>()));
  }
  world.nodeList.nodes = world.nodes;
  // Exponential gaps give a Poisson arrival process; the rate is per second.
  std::exponential_distribution<double> gap(o.clientsPerHour / 3600.0);
  const double end = o.warmupSeconds + o.measuredSeconds;
  // Gaps are positive, so arrivals come out ascending, as Simulate's admission loop needs; the
  // first is one gap after zero and none reaches the end of the measured period.
  for (double t = gap(random); t < end; t += gap(random)) world.arrivals.push_back(t);
  return world;
}

// What of a chunk is still to fetch: a whole chunk, or the rest of one whose request was cut.
struct Piece {
  // Offset of the piece's first byte in the package.
  uint64_t lower;
  uint64_t bytes;
  // The nodes it may go to; null: every node. A cut request's node leaves its chunk's list
  // until the list would be empty, as in the engine.
  std::shared_ptr<kiv::NodeManifestList> candidates;
};

struct Request {
  uint32_t client;
  uint32_t node;
  Piece piece;
  // Lets each step feed only the newly received bytes to the node load.
  uint64_t delivered;  // whole bytes received
  // Bytes still to move, kept fractional because a step moves rate · dt bytes.
  double remaining;
  // Step time at which the request began, used for the reported request time.
  double start;
  kiv::NodeSelection selection;  // selected node and flags only
  // Feeds the received bytes into the node load and decides the cuts, as in the engine.
  std::unique_ptr<kiv::ChunkRequestWatch> watch;
};

struct Client {
  double arrival;
  // Stays -1 until the last chunk finishes; a finish time of 0 or more drops the client from the
  // active list.
  double finish = -1;
  uint64_t nextChunk = 0;
  // Counts only pieces that finish, so a chunk cut and continued elsewhere is counted once, when
  // its rest completes.
  uint64_t doneChunks = 0;
  uint32_t inFlight = 0;
  std::vector<Piece> pending;  // rests of cut chunks, to go on first
  // Null under the capacity-proportional policy; reset once the client finishes.
  std::unique_ptr<kiv::TransferOptimizer> chooser;
  // Seeded per client in Simulate, so its draws do not depend on other clients.
  std::mt19937 random;  // the proportional allocation's draws
};

// policy: a chooser's name in the settings, or "capacity-proportional" (capacity-proportional
// draws, no chooser, no limit per node).
Result Simulate(const Options& o, const World& world, const std::string& policy) {
  // Wall time is taken here so that wallSeconds covers the whole simulation of this policy.
  const auto wallStart = std::chrono::steady_clock::now();
  Result result;
  result.policy = policy;
  const size_t n = world.nodes.size();
  result.demand.assign(n, 0.0);
  result.overloaded.assign(n, 0.0);
  result.served.assign(n, 0.0);
  const bool proportional = policy == "capacity-proportional";
  kiv::EngineSettings settings(4);
  if (!proportional) settings.optimizer = policy;
  // The per-client number of slots; each slot holds one request.
  const uint32_t inFlightLimit = static_cast<uint32_t>(settings.requestsInFlight);
  // Ceiling division: 200 MiB in 1 MiB chunks gives 200; a package half a chunk longer would give
  // 201, the last one short.
  const uint64_t chunks = (o.packageBytes + o.chunkBytes - 1) / o.chunkBytes;
  std::vector<double> cumulative(n);
  // Running sums of the capacities for the proportional draw: capacities 10, 30, 60 give 10, 40,
  // 100.
  std::partial_sum(world.capacity.begin(), world.capacity.end(), cumulative.begin());

  // Simulated seconds that every chooser of this simulation reads through the clock; each Simulate
  // has its own, so parallel policies do not share it.
  double now = 0;
  // Turns the simulated seconds into a NodeLoad time point counted from the clock's epoch.
  const kiv::NodeLoad::NowFunction clock = [&now] {
    return kiv::NodeLoad::Clock::time_point(
        std::chrono::duration_cast<kiv::NodeLoad::Clock::duration>(
            std::chrono::duration<double>(now)));
  };
  // Host names cached per node index for the transfer loop.
  std::vector<std::string> hosts(n);
  for (size_t j = 0; j < n; ++j) hosts[j] = world.nodes[j]->GetHost();

  // Every client that has arrived, indexed by id; none is removed, so ids in requests stay valid.
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<uint32_t> active;
  // Requests in flight in no particular order; finished ones are removed by swapping in the last.
  std::vector<Request> requests;
  std::vector<uint32_t> perNode(n);
  size_t nextArrival = 0;
  size_t measuredPending = 0;
  const double measuredFrom = o.warmupSeconds;
  const double measuredTo = o.warmupSeconds + o.measuredSeconds;
  const double dt = o.stepSeconds;
  double t = 0;
  // Runs on after the measured period until every client has finished, so late measured arrivals
  // still get a completion time.
  while (nextArrival < world.arrivals.size() || !active.empty()) {
    // With nothing running the loop must still have arrivals left; an arrival at 12.345 s with
    // 0.02 s steps sets t to ceil(617.25) · 0.02 = 12.36.
    if (active.empty() && world.arrivals[nextArrival] > t) {
      // Nothing runs: jump to the step of the next arrival.
      t = std::ceil(world.arrivals[nextArrival] / dt) * dt;
    }
    // Choices made while filling slots see the clock at the start of the step.
    now = t;
    // Admits every arrival up to this step; the exact arrival time is kept, so completion includes
    // the wait to the step boundary.
    while (nextArrival < world.arrivals.size() && world.arrivals[nextArrival] <= t) {
      auto client = std::make_unique<Client>();
      client->arrival = world.arrivals[nextArrival];
      const uint32_t id = static_cast<uint32_t>(clients.size());
      if (!proportional)
        client->chooser = kiv::MakeTransferOptimizer(settings, o.seed * 7919u + id, clock);
      client->random.seed(o.seed * 104729u + id);
      if (client->arrival >= measuredFrom) ++measuredPending;
      clients.push_back(std::move(client));
      active.push_back(id);
      ++nextArrival;
    }
    // Every client fills its free slots, the rests of cut chunks first; a chooser may leave some
    // empty (all candidates busy).
    for (uint32_t id : active) {
      Client& client = *clients[id];
      // A piece that gets a request is erased, so this index moves only when a rest finds no
      // candidate.
      size_t next = 0;  // the pending piece to try next
      // Loops while a slot is free and a rest or a new chunk remains.
      while (client.inFlight < inFlightLimit &&
             (next < client.pending.size() || client.nextChunk < chunks)) {
        const bool rest = next < client.pending.size();
        Piece piece;
        if (rest) {
          piece = client.pending[next];
        } else {
          piece.lower = client.nextChunk * o.chunkBytes;
          // Only the last chunk can be short: its size is what remains of the package.
          piece.bytes = std::min(o.chunkBytes, o.packageBytes - piece.lower);
        }
        Request request;
        request.client = id;
        // Draws a node with probability proportional to its capacity: with sums 10, 40, 100 a draw
        // of 35 lands on index 1; the clamp keeps a draw at the very top in range.
        if (proportional) {
          const double draw =
              std::uniform_real_distribution<double>(0.0, cumulative.back())(client.random);
          request.node = static_cast<uint32_t>(std::min<size_t>(
              std::upper_bound(cumulative.begin(), cumulative.end(), draw) - cumulative.begin(),
              n - 1));
        } else {
          // Filters the piece's candidates, or every node for a whole chunk, down to those the
          // chooser still has room on; an empty result counts a wait.
          kiv::NodeManifestList available = client.chooser->AvailableCandidates(
              piece.candidates ? *piece.candidates : world.nodes);
          if (available.empty()) {
            ++result.waits;
            // Another chunk's rest may have room elsewhere; new chunks may go anywhere.
            if (rest) {
              ++next;
              continue;
            }
            // Reached only after every pending rest was tried, since a new chunk is tried only
            // when next has passed them all.
            break;
          }
          // Bounds are inclusive: chunk 3 of 1 MiB chunks spans 3145728 to 4194303.
          request.selection.candidates = std::move(available);
          request.selection.lowerBound = piece.lower;
          request.selection.upperBound = piece.lower + piece.bytes - 1;
          client.chooser->GetNode(request.selection);
          // Clears the copied list so that a stored request keeps no node list.
          request.selection.candidates.clear();
          const std::string& host = request.selection.selectedNode->GetHost();
          // Hosts are "node<index>.example".
          request.node = static_cast<uint32_t>(std::stoul(host.substr(4)));
          // Registers the planned bytes on the chosen host; End below closes it with the same
          // planned size.
          client.chooser->GetLoad().Begin(host, piece.bytes);
          // Without cuts there is no watch, and the transfer loop feeds delivered bytes to the
          // load itself.
          if (o.cuts) {
            request.watch = std::make_unique<kiv::ChunkRequestWatch>(
                client.chooser->GetLoad(), host, world.nodeList, settings);
          }
        }
        // Erasing at next leaves next on the following rest, so the loop tries it next.
        if (rest) {
          client.pending.erase(client.pending.begin() + static_cast<std::ptrdiff_t>(next));
        } else {
          ++client.nextChunk;
        }
        ++result.choices;
        request.piece = std::move(piece);
        request.delivered = 0;
        request.remaining = static_cast<double>(request.piece.bytes);
        request.start = t;
        ++client.inFlight;
        requests.push_back(std::move(request));
      }
    }

    // Processor sharing: a node's capacity split among its requests, each also held to its
    // client's share of the client's link.
    std::fill(perNode.begin(), perNode.end(), 0);
    // Counted after this step's new requests, so each shares its node from its first step.
    for (const auto& request : requests) ++perNode[request.node];
    // Whether a step counts is decided by its start time.
    const bool measured = t >= measuredFrom && t < measuredTo;
    if (measured) {
      // What a request could take if its node served nothing else: its client's equal share of
      // the link, and no more than the node's whole capacity.
      std::vector<double> demand(n, 0.0);
      // With a 100 MB/s link and 4 requests in flight a request demands 25 MB/s, or only 20 if its
      // node has 20 MB/s.
      for (const auto& request : requests) {
        demand[request.node] += std::min(o.linkCapacity / clients[request.client]->inFlight,
                                         world.capacity[request.node]);
      }
      for (size_t j = 0; j < n; ++j) {
        // Summed as demand · seconds; the division after the loop turns it into a time average.
        result.demand[j] += demand[j] * dt;
        if (demand[j] > world.capacity[j]) result.overloaded[j] += dt;
      }
    }
    // Calls made while bytes arrive see the clock at the end of the step.
    now = t + dt;
    for (size_t i = 0; i < requests.size();) {
      Request& request = requests[i];
      Client& client = *clients[request.client];
      // A node with 60 MB/s and 3 requests gives each 20 MB/s; a client with 4 in flight on 100
      // MB/s allows 25; the request gets 20, so 400000 bytes in a 0.02 s step.
      const double rate = std::min(world.capacity[request.node] / perNode[request.node],
                                   o.linkCapacity / client.inFlight);
      const double step = rate * dt;
      // A request finishing mid-step ends at t + remaining / rate: 100000 bytes left at 20 MB/s
      // end 5 ms into the step.
      const bool finishes = step >= request.remaining;
      const double finish = finishes ? t + request.remaining / rate : now;
      const double moved = finishes ? request.remaining : step;
      request.remaining -= moved;
      if (measured) {
        result.served[request.node] += moved;
        result.totalBytes += moved;
        // Each request adds the time it was in flight during this step.
        result.totalRequestSeconds += finish - t;
        if (request.selection.exploration) {
          result.explorationBytes += moved;
          result.explorationRequestSeconds += finish - t;
        }
      }
      // Only whole bytes count: with 648575.6 of 1048576 bytes left, ceil gives 648576 and 400000
      // received.
      const uint64_t received =
          finishes ? request.piece.bytes
                   : request.piece.bytes - static_cast<uint64_t>(std::ceil(request.remaining));
      bool cut = false;
      if (!proportional) {
        const std::string& host = hosts[request.node];
        kiv::NodeLoad& load = client.chooser->GetLoad();
        // With a watch, Finish closes a completed request and a non-empty Check marks a cut.
        if (request.watch) {
          // The engine's request checks as its blocks arrive; here once a step.
          if (finishes) {
            request.watch->Finish(received);
          } else {
            cut = !request.watch->Check(received).empty();
          }
        } else if (received > request.delivered) {
          load.Deliver(host, received - request.delivered);
        }
        request.delivered = received;
        if (finishes || cut) {
          // Ends the load entry with the planned and the received bytes, for finished and cut
          // requests alike.
          load.End(host, request.piece.bytes, received);
          // A cut reports as superseded with the bytes it got; the request time runs from start to
          // finish, rounded, at least 1 ms, and first-byte time is fixed at 1 ms.
          kiv::http::RequestResult outcome(
              finishes ? kiv::http::State::Success : kiv::http::State::Superseded, received);
          outcome.requestTimeMs = std::max<uint32_t>(
              1, static_cast<uint32_t>(std::lround((finish - request.start) * 1000)));
          outcome.firstByteTimeMs = 1;
          client.chooser->ReportResult(request.selection, outcome);
        }
      }
      // Unfinished, uncut requests keep their slot and stay in the list.
      if (!finishes && !cut) {
        ++i;
        continue;
      }
      --client.inFlight;
      if (cut) {
        if (measured) ++result.cuts;
        // The bytes stay; the rest goes on from another node of the chunk's list.
        Piece rest{request.piece.lower + received, request.piece.bytes - received,
                   std::make_shared<kiv::NodeManifestList>(
                       request.piece.candidates ? *request.piece.candidates : world.nodes)};
        auto& list = *rest.candidates;
        list.erase(std::remove(list.begin(), list.end(), request.selection.selectedNode),
                   list.end());
        if (list.empty()) rest.candidates.reset();
        client.pending.push_back(std::move(rest));
      } else if (++client.doneChunks == chunks) {
        client.finish = finish;
        // Only clients that arrived within the measured period count, whenever they finish.
        if (client.arrival >= measuredFrom && client.arrival < measuredTo) {
          result.completion.push_back(finish - client.arrival);
        }
        if (client.arrival >= measuredFrom) --measuredPending;
        client.chooser.reset();
      }
      // The last request moves into slot i and i does not advance, so it is handled in this same
      // pass.
      if (i + 1 != requests.size()) requests[i] = std::move(requests.back());
      requests.pop_back();
    }
    // Removes clients that finished this step.
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](uint32_t id) { return clients[id]->finish >= 0; }),
                 active.end());
    t += dt;
  }
  // Turns accumulated demand · seconds into mean bytes per second, and overload seconds into a
  // share from 0 to 1.
  for (auto& d : result.demand) d /= o.measuredSeconds;
  for (auto& d : result.overloaded) d /= o.measuredSeconds;
  // Quantile expects ascending values.
  std::sort(result.completion.begin(), result.completion.end());
  result.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return result;
}

// Takes the value at rank floor(q · size), clamped to the last: of 200 values q 0.5 gives index
// 100 and q 0.99 gives 198; an empty list gives 0.
double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(q * sorted.size()));
  return sorted[index];
}

// Takes its argument by value, so the caller's order is kept.
std::vector<double> Sorted(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// Builds the Markdown summary: one header line of settings, one row per policy and a legend.
std::string Table(const Options& o, const World& world, const std::vector<Result>& results) {
  const size_t n = world.capacity.size();
  // Node indices from slowest to fastest, used for the slowest nodes and the fastest one.
  std::vector<size_t> byCapacity(n);
  std::iota(byCapacity.begin(), byCapacity.end(), 0);
  std::sort(byCapacity.begin(), byCapacity.end(),
            [&](size_t a, size_t b) { return world.capacity[a] < world.capacity[b]; });
  // The slowest tenth, at least one: 50 nodes give 5.
  const size_t slowCount = std::max<size_t>(1, n / 10);
  const double totalCapacity = std::accumulate(world.capacity.begin(), world.capacity.end(), 0.0);
  double slowCapacity = 0;
  for (size_t k = 0; k < slowCount; ++k) slowCapacity += world.capacity[byCapacity[k]];
  const size_t fastest = byCapacity.back();
  // Completion ratios against the proportional run print "-" when that policy was not run.
  const Result* ideal = nullptr;
  for (const auto& r : results) {
    if (r.policy == "capacity-proportional") ideal = &r;
  }

  std::ostringstream s;
  s << "Swarm: " << o.clientsPerHour << " clients/h, " << n << " nodes (median "
    << Fixed(o.medianCapacity / 1e6, 0) << " MB/s, sigma " << o.capacitySigma << "; slowest "
    << Fixed(world.capacity[byCapacity.front()] / 1e6, 1) << ", fastest "
    << Fixed(world.capacity[fastest] / 1e6, 0) << " MB/s, total " << Fixed(totalCapacity / 1e9, 2)
    << " GB/s), link " << Fixed(o.linkCapacity / 1e6, 0) << " MB/s, " << (o.packageBytes >> 20)
    << " MiB in " << (o.chunkBytes >> 20) << " MiB chunks; " << Fixed(o.warmupSeconds / 60, 0)
    << " min warm-up, " << Fixed(o.measuredSeconds / 60, 0) << " min measured, step "
    << Fixed(o.stepSeconds * 1000, 0) << " ms, seed " << o.seed << ", "
    << (o.cuts ? "stall and lag cuts" : "no cuts") << ". Link floor "
    << Fixed(static_cast<double>(o.packageBytes) / o.linkCapacity, 2) << " s.\n\n";
  s << "| chooser | clients | p50 s | p95 s | p99 s | p50 / prop. | p99 / prop. | max D/C | "
       "p95 D/C | fastest node D/C | max time overloaded | exploration bytes | exploration "
       "request time | bytes on slowest "
    << slowCount << " nodes (" << Fixed(100 * slowCapacity / totalCapacity, 1)
    << " % of capacity) | cuts / client | waits / choice | sim wall s |\n";
  // One separator per column: the header has 17.
  s << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& r : results) {
    std::vector<double> ratio(n);
    // Each node's mean demand over its capacity; the sorted copy gives the maximum and p95.
    for (size_t j = 0; j < n; ++j) ratio[j] = r.demand[j] / world.capacity[j];
    const auto sortedRatio = Sorted(ratio);
    const auto sortedOverload = Sorted(r.overloaded);
    double slowBytes = 0;
    for (size_t k = 0; k < slowCount; ++k) slowBytes += r.served[byCapacity[k]];
    const double p50 = Quantile(r.completion, 0.5), p99 = Quantile(r.completion, 0.99);
    s << "| " << r.policy << " | " << r.completion.size() << " | " << Fixed(p50, 2) << " | "
      << Fixed(Quantile(r.completion, 0.95), 2) << " | " << Fixed(p99, 2) << " | "
      << (ideal ? Fixed(p50 / Quantile(ideal->completion, 0.5), 2) : "-") << " | "
      << (ideal ? Fixed(p99 / Quantile(ideal->completion, 0.99), 2) : "-") << " | "
      << Fixed(sortedRatio.back(), 2) << " | " << Fixed(Quantile(sortedRatio, 0.95), 2) << " | "
      << Fixed(ratio[fastest], 3) << " | " << Fixed(100 * sortedOverload.back(), 1) << " % | "
      << Fixed(100 * r.explorationBytes / std::max(r.totalBytes, 1.0), 1) << " % | "
      << Fixed(100 * r.explorationRequestSeconds / std::max(r.totalRequestSeconds, 1e-9), 1)
      << " % | " << Fixed(100 * slowBytes / std::max(r.totalBytes, 1.0), 2) << " % | "
      << Fixed(static_cast<double>(r.cuts) / std::max<size_t>(r.completion.size(), 1), 2) << " | "
      << Fixed(static_cast<double>(r.waits) / std::max<uint64_t>(r.choices, 1), 3) << " | "
      << Fixed(r.wallSeconds, 0) << " |\n";
  }
  s << "\nD/C: a node's demanded load over its capacity, averaged over the measured time. A "
       "request demands what it could take if its node served nothing else: its client's equal "
       "share of the link (link / the client's requests in flight), and at most the node's "
       "capacity; a node's demand is the sum over its requests. D/C above 1: the node held its "
       "requests below what they could take (processor sharing slows every request on it). Time "
       "overloaded: the share of the measured time a node's demand was above its capacity. "
       "Exploration: requests sent to hosts with fewer than 2 results, with the fixed limits "
       "(their bytes, and their share of the time requests were in flight). Cuts: requests "
       "ended by the engine's stall or lag cut (the rest of the chunk goes on from another "
       "node), per client. Waits: times a client with a free slot found no candidate with room. "
       "The proportional allocation has no chooser, no limit per node and no cuts.\n";
  return s.str();
}

// Per node, slowest first: capacity, and for each way of choosing the demanded load, its ratio
// to the capacity, the share of the time above it and the bytes served.
std::string NodeTable(const World& world, const std::vector<Result>& results) {
  // Comma-separated rows, slowest node first, four columns per policy.
  const size_t n = world.capacity.size();
  std::vector<size_t> byCapacity(n);
  std::iota(byCapacity.begin(), byCapacity.end(), 0);
  std::sort(byCapacity.begin(), byCapacity.end(),
            [&](size_t a, size_t b) { return world.capacity[a] < world.capacity[b]; });
  std::ostringstream s;
  s << "node,capacity_MBps";
  for (const auto& r : results) {
    s << "," << r.policy << "_demand_MBps," << r.policy << "_dc," << r.policy << "_overloaded,"
      << r.policy << "_served_MB";
  }
  s << "\n";
  for (size_t j : byCapacity) {
    s << world.nodes[j]->GetHost() << "," << Fixed(world.capacity[j] / 1e6, 2);
    for (const auto& r : results) {
      s << "," << Fixed(r.demand[j] / 1e6, 2) << "," << Fixed(r.demand[j] / world.capacity[j], 3)
        << "," << Fixed(r.overloaded[j], 3) << "," << Fixed(r.served[j] / 1e6, 0);
    }
    s << "\n";
  }
  return s.str();
}

// Colours are picked by policy index modulo 4.
const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};

// Two panels: completion-time CDFs, and demanded load against capacity per node (log-log).
std::string Plot(const Options& o, const World& world, const std::vector<Result>& results) {
  // Both panels are 460 wide; the second starts at 60 + 460 + 90 = 610 and ends at 1070, inside
  // the 1100 width.
  const double w = 1100, h = 460, panel = 460, top = 40, height = 340;
  std::ostringstream s;
  s << "<svg xmlns='http://www.w3.org/2000/svg' width='" << w << "' height='" << h
    << "' font-family='sans-serif' font-size='12'>\n<rect width='100%' height='100%' "
       "fill='white'/>\n";
  // Panel 1: CDF.
  const double x0 = 60, y0 = top + height;
  double xMax = 0;
  // The time axis runs to the largest p99.5 of any policy, rounded up to whole seconds.
  for (const auto& r : results) xMax = std::max(xMax, Quantile(r.completion, 0.995));
  xMax = std::ceil(xMax);
  // Seconds map to x across the panel; a fraction of clients maps to y from the bottom up.
  auto px = [&](double v) { return x0 + v / xMax * panel; };
  auto py = [&](double q) { return y0 - q * height; };
  s << "<text x='" << x0
    << "' y='20' font-size='14'>Client completion time (CDF, to p99.5)</text>\n";
  s << "<line x1='" << x0 << "' y1='" << y0 << "' x2='" << x0 + panel << "' y2='" << y0
    << "' stroke='black'/><line x1='" << x0 << "' y1='" << y0 << "' x2='" << x0 << "' y2='" << top
    << "' stroke='black'/>\n";
  // Six ticks on each axis, at fifths of the range.
  for (int k = 0; k <= 5; ++k) {
    const double v = xMax * k / 5;
    s << "<text x='" << px(v) << "' y='" << y0 + 16 << "' text-anchor='middle'>" << Fixed(v, 1)
      << "</text>\n";
    s << "<text x='" << x0 - 6 << "' y='" << py(k / 5.0) + 4 << "' text-anchor='end'>"
      << Fixed(k / 5.0, 1) << "</text>\n";
  }
  s << "<text x='" << x0 + panel / 2 << "' y='" << y0 + 34
    << "' text-anchor='middle'>seconds</text>\n";
  // Dashed line at the link floor, the fastest a client could finish alone on its link.
  const double floor = static_cast<double>(o.packageBytes) / o.linkCapacity;
  s << "<line x1='" << px(floor) << "' y1='" << y0 << "' x2='" << px(floor) << "' y2='" << top
    << "' stroke='#999' stroke-dasharray='4 3'/>\n";
  for (size_t p = 0; p < results.size(); ++p) {
    const auto& c = results[p].completion;
    s << "<polyline fill='none' stroke='" << kColours[p % 4] << "' stroke-width='1.5' points='";
    // At most 400 points at mid-quantiles (k + 0.5) / points; times beyond the axis are drawn at
    // its right edge.
    const size_t points = std::min<size_t>(c.size(), 400);
    for (size_t k = 0; k < points; ++k) {
      const double q = (k + 0.5) / points;
      const double v = std::min(Quantile(c, q), xMax);
      s << Fixed(px(v), 1) << "," << Fixed(py(q), 1) << " ";
    }
    // Labels stack downward from 30 % height, one per policy.
    s << "'/>\n<text x='" << x0 + panel - 150 << "' y='" << py(0.3 - 0.06 * p) << "' fill='"
      << kColours[p % 4] << "'>" << results[p].policy << "</text>\n";
  }
  // Panel 2: demanded against capacity.
  const double x1 = x0 + panel + 90;
  // The log axes span whole decades around every capacity and every positive demand: lo 8 MB/s and
  // hi 400 MB/s give 10^0 to 10^3.
  double lo = 1e300, hi = 0;
  for (double c : world.capacity) lo = std::min(lo, c), hi = std::max(hi, c);
  for (const auto& r : results) {
    for (double d : r.demand) {
      if (d > 0) lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
  }
  const double l0 = std::floor(std::log10(lo / 1e6)), l1 = std::ceil(std::log10(hi / 1e6));
  // Values below lo, such as a node with no demand, are drawn at the axis start.
  auto lx = [&](double v) {
    return x1 + (std::log10(std::max(v, lo) / 1e6) - l0) / (l1 - l0) * panel;
  };
  auto ly = [&](double v) {
    return y0 - (std::log10(std::max(v, lo) / 1e6) - l0) / (l1 - l0) * height;
  };
  s << "<text x='" << x1
    << "' y='20' font-size='14'>Per node: demanded load against capacity (MB/s)</text>\n";
  s << "<line x1='" << x1 << "' y1='" << y0 << "' x2='" << x1 + panel << "' y2='" << y0
    << "' stroke='black'/><line x1='" << x1 << "' y1='" << y0 << "' x2='" << x1 << "' y2='" << top
    << "' stroke='black'/>\n";
  // One tick per decade; decades below 1 MB/s print one decimal.
  for (double e = l0; e <= l1; ++e) {
    const double v = std::pow(10.0, e) * 1e6;
    s << "<text x='" << lx(v) << "' y='" << y0 + 16 << "' text-anchor='middle'>"
      << Fixed(std::pow(10.0, e), e < 0 ? 1 : 0) << "</text>\n";
    s << "<text x='" << x1 - 6 << "' y='" << ly(v) + 4 << "' text-anchor='end'>"
      << Fixed(std::pow(10.0, e), e < 0 ? 1 : 0) << "</text>\n";
  }
  // The diagonal where demand equals capacity; points above it are overloaded on average.
  s << "<line x1='" << lx(std::pow(10.0, l0) * 1e6) << "' y1='" << ly(std::pow(10.0, l0) * 1e6)
    << "' x2='" << lx(std::pow(10.0, l1) * 1e6) << "' y2='" << ly(std::pow(10.0, l1) * 1e6)
    << "' stroke='#999' stroke-dasharray='4 3'/>\n";
  s << "<text x='" << x1 + panel / 2 << "' y='" << y0 + 34
    << "' text-anchor='middle'>capacity (dashed: demand = capacity)</text>\n";
  for (size_t p = 0; p < results.size(); ++p) {
    for (size_t j = 0; j < world.capacity.size(); ++j) {
      s << "<circle cx='" << Fixed(lx(world.capacity[j]), 1) << "' cy='"
        << Fixed(ly(results[p].demand[j]), 1) << "' r='3' fill='" << kColours[p % 4]
        << "' fill-opacity='0.7'/>\n";
    }
    s << "<text x='" << x1 + 10 << "' y='" << top + 14 + 16 * p << "' fill='" << kColours[p % 4]
      << "'>" << results[p].policy << "</text>\n";
  }
  s << "</svg>\n";
  return s.str();
}

// Rates are given in MB/s and scaled by 1e6, durations in minutes or milliseconds and turned into
// seconds; a flag missing its value or an unknown flag exits with status 2.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value after " << arg << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--clients-per-hour")
      o.clientsPerHour = std::stod(value());
    else if (arg == "--nodes")
      o.nodes = std::stoi(value());
    else if (arg == "--median-capacity")
      o.medianCapacity = 1e6 * std::stod(value());
    else if (arg == "--capacity-sigma")
      o.capacitySigma = std::stod(value());
    else if (arg == "--link")
      o.linkCapacity = 1e6 * std::stod(value());
    else if (arg == "--measured-minutes")
      o.measuredSeconds = 60 * std::stod(value());
    else if (arg == "--warmup-minutes")
      o.warmupSeconds = 60 * std::stod(value());
    else if (arg == "--step-ms")
      o.stepSeconds = std::stod(value()) / 1000;
    else if (arg == "--seed")
      o.seed = static_cast<uint32_t>(std::stoul(value()));
    else if (arg == "--no-cuts")
      o.cuts = false;
    else if (arg == "--jobs")
      o.jobs = std::stoi(value());
    else if (arg == "--out")
      o.out = value();
    else if (arg == "--choosers") {
      // Replaces the default list; the given order becomes the table's row order.
      o.policies.clear();
      std::istringstream list(value());
      for (std::string name; std::getline(list, name, ',');) {
        if (name != "capacity-proportional" && name != "proportional-gambling" &&
            name != "expected-finish") {
          std::cerr << "unknown chooser " << name << "\n";
          std::exit(2);
        }
        o.policies.push_back(name);
      }
    } else {
      std::cerr
          << "usage: kiv_swarm_simulation [--clients-per-hour N] [--nodes N] "
             "[--median-capacity MB/s] [--capacity-sigma S] [--link MB/s] "
             "[--measured-minutes M] [--warmup-minutes M] [--step-ms MS] [--seed S] "
             "[--no-cuts] [--jobs J] [--out DIR] [--choosers capacity-proportional,proportional-"
             "gambling,expected-finish]\n";
      std::exit(2);
    }
  }
  return o;
}

}  // namespace

// The world is made once and shared read-only by all simulations.
int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  const World world = MakeWorld(o);
  const std::vector<std::string>& policies = o.policies;
  std::vector<Result> results(policies.size());
  std::vector<std::thread> workers;
  std::atomic<size_t> next{0};
  for (int k = 0; k < std::max(1, o.jobs); ++k) {
    // Workers take policy indices from the atomic counter, so each policy runs once and each
    // result slot is written by one thread only.
    workers.emplace_back([&] {
      for (size_t p; (p = next++) < policies.size();) results[p] = Simulate(o, world, policies[p]);
    });
  }
  // All results are complete before the table and plots read them.
  for (auto& worker : workers) worker.join();
  const std::string table = Table(o, world, results);
  std::cout << table;
  std::ofstream(o.out + "/swarm.md") << table;
  std::ofstream(o.out + "/swarm.svg") << Plot(o, world, results);
  std::ofstream(o.out + "/swarm-nodes.csv") << NodeTable(world, results);
  std::cout << "\nWrote " << o.out << "/swarm.md, " << o.out << "/swarm.svg and " << o.out
            << "/swarm-nodes.csv\n";
  return 0;
}
