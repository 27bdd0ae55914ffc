// The chunk path of a resume without the network: every 1 MiB chunk of a cached file (1 GiB by
// default) is mapped, paged in, checked against its CRC-32 and released by the pipeline's own
// chunk works, against pread of the same chunk and the same CRC over the buffer. Prints the
// ratio of the medians at the end.
//
//   KIV_BENCH_DIR   folder for the scratch file (default $TMPDIR, else /tmp); removed afterwards
//   KIV_BENCH_MIB   file size in MiB (default 1024)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kiv/file/crc32.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/file/shared_file.h"
#include "kiv/pipeline/create_chunk_map_work.h"
#include "kiv/pipeline/prefetch_chunk_work.h"
#include "kiv/pipeline/release_chunk_map_work.h"
#include "kiv/pipeline/transfer_shared_file_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"
#include "kiv/pipeline/verify_chunk_work.h"
#include "kiv/settings/transfer_behavior.h"
#include "kiv/transfer/transfer_params.h"
#include "kiv/transfer/transfer_progress_updater.h"
#include "kiv/transfer/transfer_work_interface.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kChunk = 1 << 20;

uint64_t FileBytes() {
  const char* mib = std::getenv("KIV_BENCH_MIB");
  const uint64_t value = mib != nullptr ? std::strtoull(mib, nullptr, 10) : 1024;
  return (value == 0 ? 1024 : value) << 20;
}

class NullProgress : public kiv::TransferProgressUpdater {
 public:
  void AddProgressBytes(uint64_t) override {}
  void RemoveProgressBytes(uint64_t) override {}
  void AddVerifiedBytes(uint64_t bytes) override { verified += bytes; }
  void AddDownloadedBytes(uint64_t) override {}
  uint64_t verified = 0;
};

// Only what the chunk works read: the behaviour (no log), the identifiers and the progress.
class BenchWorkInterface : public kiv::TransferWorkInterface {
 public:
  kiv::TransferParams GetParams() override { return params; }
  const kiv::TransferParams& GetParamsRef() override { return params; }
  const kiv::TransferBehavior& GetBehavior() override { return behavior; }
  std::shared_ptr<kiv::PackageManifest> GetPackage() override { return nullptr; }
  std::shared_ptr<kiv::NodeListManifest> GetNodeList() override { return nullptr; }
  std::shared_ptr<kiv::GeolocationManifest> GetGeolocation() override { return nullptr; }
  std::shared_ptr<kiv::TransferProgressUpdater> GetProgressUpdater() override { return progress; }
  std::shared_ptr<kiv::http::Session> GetSession() override { return nullptr; }
  kiv::WorkCompleteCallback* GetWorkCompleteCallback() override { return nullptr; }
  kiv::WorkCompleteCallback* GetPackageCallback() override { return nullptr; }
  kiv::WorkCompleteCallback* GetNodeListCallback() override { return nullptr; }
  kiv::WorkCompleteCallback* GetGeolocationCallback() override { return nullptr; }
  kiv::WorkCompleteCallback* GetInitializeCallback() override { return nullptr; }
  kiv::WorkflowRetryableErrorCallback* GetRetryableErrorCallback() override { return nullptr; }
  void RegisterFile(const std::string&) override {}

  kiv::TransferParams params;
  kiv::TransferBehavior behavior;
  std::shared_ptr<NullProgress> progress = std::make_shared<NullProgress>();
};

// A file of patterned bytes, written once and read once so that every pass finds it cached,
// with the CRC of each chunk.
struct Fixture {
  Fixture() {
    const char* chosen = std::getenv("KIV_BENCH_DIR");
    if (chosen == nullptr || *chosen == '\0') chosen = std::getenv("TMPDIR");
    std::string pattern = std::string(chosen != nullptr && *chosen != '\0' ? chosen : "/tmp") +
                          "/kiv-pipeline-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::cerr << "cannot make a folder like " << pattern << "\n";
      std::exit(1);
    }
    folder = pattern;
    size = FileBytes();
    std::vector<uint8_t> chunk(kChunk);
    uint32_t x = 2463534242u;
    const int fd = ::open((folder / "file.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (uint64_t at = 0; at < size; at += kChunk) {
      for (auto& b : chunk) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
      }
      if (::pwrite(fd, chunk.data(), kChunk, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(kChunk)) {
        std::cerr << "cannot write the scratch file\n";
        std::exit(1);
      }
      checksums.push_back(kiv::file::Crc32(chunk.data(), kChunk));
    }
    ::fsync(fd);
    ::close(fd);
    wi = std::make_shared<BenchWorkInterface>();
    wi->behavior.filesystem = &filesystem;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  fs::path folder;
  uint64_t size = 0;
  std::vector<uint32_t> checksums;
  kiv::file::posix::FilesystemImpl filesystem;
  std::shared_ptr<BenchWorkInterface> wi;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_PreadCrc(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<uint8_t> buffer(kChunk);
  const int fd = ::open((f.folder / "file.bin").c_str(), O_RDONLY);
  for (auto _ : state) {
    uint64_t bad = 0;
    for (uint64_t i = 0; i * kChunk < f.size; ++i) {
      if (::pread(fd, buffer.data(), kChunk, static_cast<off_t>(i * kChunk)) !=
          static_cast<ssize_t>(kChunk)) {
        state.SkipWithError("pread");
        break;
      }
      bad += kiv::file::Crc32(buffer.data(), kChunk) != f.checksums[i];
    }
    if (bad != 0) state.SkipWithError("checksum");
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

// The works of MapAndVerifyChunkWork, run in its order on one thread, each chunk with its own
// map data and works as the lazy chunk level makes them.
void BM_ChunkWorks(benchmark::State& state) {
  Fixture& f = TheFixture();
  auto file = f.filesystem.OpenSharedFile(f.folder, "file.bin", kiv::file::OpenMode::OpenExisting,
                                          true, 0, f.size - 1);
  auto fileData = std::make_shared<kiv::TransferSharedFileData>("file.bin", f.size);
  fileData->SetSharedFile(file);
  for (auto _ : state) {
    for (uint64_t i = 0; i * kChunk < f.size; ++i) {
      auto chunk = std::make_shared<kiv::TransferSharedMapData>(
          fileData, i * kChunk, (i + 1) * kChunk - 1, f.checksums[i], f.wi->progress);
      kiv::CreateChunkMapWork map(f.wi, chunk);
      kiv::PrefetchChunkWork prefetch(f.wi, chunk);
      kiv::VerifyChunkWork verify(f.wi, chunk);
      kiv::ReleaseChunkMapWork release(f.wi, chunk);
      if (map.ExecuteTask().result != kiv::WorkResult::Success ||
          prefetch.ExecuteTask().result != kiv::WorkResult::Success ||
          verify.ExecuteTask().result != kiv::WorkResult::Success ||
          release.ExecuteTask().result != kiv::WorkResult::Success) {
        state.SkipWithError("a chunk work failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

BENCHMARK(BM_PreadCrc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ChunkWorks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each benchmark's time (the median when repeated) for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      if (!aggregate && seen_.count(run.run_name.function_name) && !repeated_) continue;
      times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      seen_[run.run_name.function_name] = true;
    }
  }
  void PrintRatio() const {
    const auto pread = times_.find("BM_PreadCrc");
    const auto works = times_.find("BM_ChunkWorks");
    if (pread == times_.end() || works == times_.end() || pread->second <= 0) return;
    std::cout << "file " << (TheFixture().size >> 20) << " MiB, 1 MiB chunks: chunk works "
              << works->second << " ms, pread+CRC " << pread->second << " ms, ratio "
              << works->second / pread->second << "\n";
  }
  bool repeated_ = false;

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> seen_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TheFixture();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
