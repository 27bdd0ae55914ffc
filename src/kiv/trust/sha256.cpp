// SHA-256 through OpenSSL.
#include "kiv/trust/sha256.h"

#include <openssl/evp.h>

#include "kiv/trust/trust_exception.h"

namespace kiv::trust {

// The context is freed by EVP_MD_CTX_free. A failed allocation throws, and Start readies the
// object for Update.
Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (!context_) throw TrustException("cannot allocate a SHA-256 context");
  Start();
}

Sha256::~Sha256() = default;

void Sha256::Start() {
  if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw TrustException("cannot start a SHA-256 digest");
  }
}

void Sha256::Update(const void* data, size_t length) {
  // An empty update is skipped before OpenSSL is called.
  if (length == 0) return;
  if (EVP_DigestUpdate(context_.get(), data, length) != 1) {
    throw TrustException("SHA-256 digest update failed");
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The length is checked against 32 as well as the return code.
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw TrustException("SHA-256 digest failed");
  }
  // Finish starts a fresh digest, so the object is ready for new input right away.
  Start();
  return digest;
}

Sha256Digest Sha256::Peek() const {
  // Finishing a copy leaves `context_` able to take more bytes. Each call allocates one context.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_.get()) != 1) {
    throw TrustException("cannot copy a SHA-256 digest");
  }
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(copy.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw TrustException("SHA-256 digest failed");
  }
  return digest;
}

Sha256Digest Sha256::Of(const void* data, size_t length) {
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(data, length, digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    throw TrustException("SHA-256 digest failed");
  }
  return digest;
}

std::string ToHex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const uint8_t byte : digest) {
    // The high nibble comes first: byte 0xA7 gives "a7".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::optional<Sha256Digest> Sha256FromHex(std::string_view hex) {
  Sha256Digest digest{};
  // Anything but exactly 64 characters is refused.
  if (hex.size() != digest.size() * 2) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    // Uppercase digits are refused, so "A7" fails while "a7" reads.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = value(hex[2 * i]);
    const int low = value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, '`a`' and '`7`' give 10 << 4 | 7 = 0xA7.
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}

}  // namespace kiv::trust
