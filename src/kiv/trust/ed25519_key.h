// Ed25519 keys of a publisher: the public key a client trusts, the secret key that signs.
//
// Files:
//   NAME.pub  one line: "kiv-ed25519 <base64 of the 32-byte public key>", optionally followed by
//             a blank and a comment
//   NAME.key  the secret key as PKCS#8 PEM, mode 0600; one that group or others can read is
//             refused
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace kiv::trust {

using Ed25519Signature = std::array<uint8_t, 64>;

class PublicKey {
 public:
  static constexpr size_t kSize = 32;

  // Throws TrustException when the bytes are not an Ed25519 public key.
  explicit PublicKey(const std::array<uint8_t, kSize>& bytes);

  const std::array<uint8_t, kSize>& Bytes() const { return bytes_; }
  // The first 16 hexadecimal digits of the SHA-256 of the 32 key bytes: names the key in a
  // statement, so a checker knows which of its trusted keys to try.
  std::string KeyId() const;
  // True only when the signature of message verifies under this key.
  bool Verify(std::string_view message, const Ed25519Signature& signature) const;

  // The one-line text of a .pub file (with a newline), comment optional.
  std::string ToLine(std::string_view comment = {}) const;
  // Reads the text of a .pub file: one line (a final newline allowed). Throws TrustException.
  static PublicKey FromText(std::string_view text);
  // Reads a .pub file. Throws TrustException naming the path.
  static PublicKey Load(const std::filesystem::path& path);

 private:
  std::array<uint8_t, kSize> bytes_;
  std::shared_ptr<evp_pkey_st> key_;
};

class SecretKey {
 public:
  // A fresh key from the system's random source.
  static SecretKey Generate();
  // Reads a PKCS#8 PEM file without following a link; refuses a file that is not a regular
  // file, that group or others may read, or that holds another kind of key. Throws
  // TrustException naming the path.
  static SecretKey Load(const std::filesystem::path& path);
  // Reads PEM text (for tests and for Load). Throws TrustException.
  static SecretKey FromPem(std::string_view pem);

  PublicKey Public() const;
  Ed25519Signature Sign(std::string_view message) const;
  std::string ToPem() const;

 private:
  explicit SecretKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

// Writes a new key pair: base + ".key" (created with O_EXCL and O_NOFOLLOW, mode 0600) and
// base + ".pub". Refuses to replace either file. Returns the public key. Throws TrustException.
PublicKey WriteKeyPair(const std::filesystem::path& base, std::string_view comment = {});

// The key pair's file names: base + ".key" and base + ".pub" (base keeps its own dots).
std::filesystem::path SecretKeyPath(const std::filesystem::path& base);
std::filesystem::path PublicKeyPath(const std::filesystem::path& base);

}  // namespace kiv::trust
