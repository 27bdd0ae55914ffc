// The floor of verifying a complete copy: reads every file below the given folders with pread in
// 256 KiB blocks into one buffer and computes the CRC-32 of each 1 MiB chunk with ISA-L, as kiv
// does, and nothing else (no manifest, no comparison, no threads). Prints the XOR of all chunk
// checksums so that the work cannot be skipped.
//
//   limit_verify FOLDER...
// Built by bench/compare: c++ -O2 -std=c++20 limit_verify.cpp -lisal
#include <fcntl.h>
#include <isa-l/crc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

constexpr uint64_t kChunk = 1 << 20;
constexpr size_t kBlock = 256 * 1024;

bool VerifyFile(const std::filesystem::path& path, uint8_t* buffer, uint32_t& all) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t at = 0;
  uint32_t crc = 0;
  for (;;) {
    const ssize_t got = pread(fd, buffer, kBlock, static_cast<off_t>(at));
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    crc = crc32_gzip_refl(crc, buffer, static_cast<uint64_t>(got));
    at += static_cast<uint64_t>(got);
    if (at % kChunk == 0) {
      all ^= crc;
      crc = 0;
    }
  }
  if (at % kChunk != 0) all ^= crc;
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto buffer = std::make_unique<uint8_t[]>(kBlock);
  uint32_t all = 0;
  uint64_t files = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      if (!VerifyFile(entry.path(), buffer.get(), all)) {
        std::fprintf(stderr, "cannot read %s\n", entry.path().c_str());
        return 1;
      }
      ++files;
    }
  }
  std::printf("%llu files, checksums %08x\n", static_cast<unsigned long long>(files), all);
  return 0;
}
