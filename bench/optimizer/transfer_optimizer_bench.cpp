// Cost of one node choice among known hosts (the simulation, weights, minimum share and draw),
// which runs under the chooser's lock once per chunk request; and of the normal sampler alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kiv/http/request.h"
#include "kiv/manifest/standard_node_manifest.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/proportional_gambling_transfer_optimizer.h"
#include "kiv/optimizer/random_samplers.h"

namespace {

using kiv::NodeManifestList;
using kiv::NodeSelection;

// n known hosts with overlapping speeds, so the simulation has real work to do.
void BM_GetNodeKnownHosts(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  kiv::ProportionalGamblingTransferOptimizer optimizer(kiv::EngineSettings(4), 42);
  NodeManifestList nodes;
  for (int i = 0; i < hosts; ++i) {
    const std::string host = "node" + std::to_string(i) + ".cdn.example";
    nodes.push_back(std::make_shared<kiv::StandardNodeManifest>(
        host, host, "/packages/", 1 + i % 3, std::make_shared<kiv::NodeStatistics>()));
    for (int sample = 0; sample < 10; ++sample) {
      kiv::http::RequestResult result(kiv::http::State::Success,
                                      1000000 + 50000 * i + (sample % 2 ? 200000 : -200000));
      result.requestTimeMs = 1000;
      optimizer.GetStatistics(*nodes.back())->Record(result);
    }
  }
  NodeSelection selection;
  selection.candidates = nodes;
  selection.upperBound = 1024 * 1024 - 1;
  for (auto _ : state) {
    optimizer.GetNode(selection);
    benchmark::DoNotOptimize(selection.selectedNode);
  }
}
BENCHMARK(BM_GetNodeKnownHosts)->Arg(3)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

// The choice among unexplored hosts: no simulation, one uniform draw.
void BM_GetNodeUnexploredHosts(benchmark::State& state) {
  kiv::ProportionalGamblingTransferOptimizer optimizer(kiv::EngineSettings(4), 42);
  NodeSelection selection;
  for (int i = 0; i < 10; ++i) {
    const std::string host = "node" + std::to_string(i);
    selection.candidates.push_back(std::make_shared<kiv::StandardNodeManifest>(
        host, host, "/packages/", 1, std::make_shared<kiv::NodeStatistics>()));
  }
  for (auto _ : state) {
    optimizer.GetNode(selection);
    benchmark::DoNotOptimize(selection.selectedNode);
  }
}
BENCHMARK(BM_GetNodeUnexploredHosts)->Unit(benchmark::kMicrosecond);

// 10000 normal values, as one choice among 20 hosts draws: the stream and the batched sampler
// against the standard library's distribution over the Mersenne Twister.
void BM_NormalSamples(benchmark::State& state) {
  kiv::sampling::SplitMix64 stream(1);
  const size_t pairs = 5000;
  std::vector<uint32_t> radius(pairs), angle(pairs);
  std::vector<float> first(pairs), second(pairs);
  for (auto _ : state) {
    for (size_t i = 0; i < pairs; ++i) {
      const uint64_t bits = stream();
      radius[i] = static_cast<uint32_t>(bits >> 32);
      angle[i] = static_cast<uint32_t>(bits);
    }
    kiv::sampling::StandardNormalPairs(radius.data(), angle.data(), pairs, first.data(),
                                       second.data());
    benchmark::DoNotOptimize(first.data());
    benchmark::DoNotOptimize(second.data());
  }
}
BENCHMARK(BM_NormalSamples)->Unit(benchmark::kMicrosecond);

void BM_NormalSamplesStandardLibrary(benchmark::State& state) {
  std::mt19937 engine(1);
  std::normal_distribution<double> normal;
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < 10000; ++i) sum += normal(engine);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_NormalSamplesStandardLibrary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
