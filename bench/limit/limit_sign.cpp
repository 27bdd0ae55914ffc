// The floor of a signed verification of a complete copy: reads every file below the given
// folders with pread in 256 KiB blocks into one buffer and computes, for each 1 MiB chunk, its
// CRC-32 with ISA-L and its SHA-256 with OpenSSL's EVP interface (SHA-NI where the CPU has it),
// as kiv does with a trusted key, and nothing else (no manifest, no comparison, no threads).
// Prints the XOR of all chunk checksums and of all chunk digests so that the work cannot be
// skipped.
//
//   limit_sign FOLDER...
// Built by bench/compare: c++ -O2 -std=c++20 limit_sign.cpp -lisal -lcrypto
#include <fcntl.h>
#include <isa-l/crc.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

constexpr uint64_t kChunk = 1 << 20;
constexpr size_t kBlock = 256 * 1024;

struct Totals {
  uint32_t crc = 0;
  std::array<uint8_t, 32> digest{};
};

bool EndChunk(EVP_MD_CTX* sha, uint32_t& crc, Totals& totals) {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(sha, digest.data(), &length) != 1 ||
      EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) != 1) {
    return false;
  }
  for (size_t i = 0; i < digest.size(); ++i) totals.digest[i] ^= digest[i];
  totals.crc ^= crc;
  crc = 0;
  return true;
}

bool VerifyFile(const std::filesystem::path& path, uint8_t* buffer, EVP_MD_CTX* sha,
                Totals& totals) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t at = 0;
  uint32_t crc = 0;
  bool ok = EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) == 1;
  while (ok) {
    const ssize_t got = pread(fd, buffer, kBlock, static_cast<off_t>(at));
    if (got < 0) ok = false;
    if (got <= 0) break;
    crc = crc32_gzip_refl(crc, buffer, static_cast<uint64_t>(got));
    ok = EVP_DigestUpdate(sha, buffer, static_cast<size_t>(got)) == 1;
    at += static_cast<uint64_t>(got);
    if (ok && at % kChunk == 0) ok = EndChunk(sha, crc, totals);
  }
  if (ok && at % kChunk != 0) ok = EndChunk(sha, crc, totals);
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  auto buffer = std::make_unique<uint8_t[]>(kBlock);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!sha) return 1;
  Totals totals;
  uint64_t files = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      if (!VerifyFile(entry.path(), buffer.get(), sha.get(), totals)) {
        std::fprintf(stderr, "cannot read %s\n", entry.path().c_str());
        return 1;
      }
      ++files;
    }
  }
  std::printf("%llu files, checksums %08x, digests ", static_cast<unsigned long long>(files),
              totals.crc);
  for (const uint8_t byte : totals.digest) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}
