// SHA-256 (FIPS 180-4) of manifests and chunks, through OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kiv::trust {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental: Update with blocks of any size, then Finish; the object can then start again.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t length);
  Sha256Digest Finish();
  // The digest of the bytes taken so far, leaving the object to take more.
  Sha256Digest Peek() const;
  // Forgets the bytes taken so far.
  void Reset() { Start(); }

  static Sha256Digest Of(const void* data, size_t length);
  static Sha256Digest Of(std::string_view text) { return Of(text.data(), text.size()); }

 private:
  void Start();
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

// Lowercase hexadecimal, 64 digits.
std::string ToHex(const Sha256Digest& digest);
// Exactly 64 hexadecimal digits, lowercase only; nullopt otherwise.
std::optional<Sha256Digest> Sha256FromHex(std::string_view hex);

}  // namespace kiv::trust
