// Ed25519 through OpenSSL 3: one-shot EVP_DigestSign/EVP_DigestVerify with no digest, as the
// algorithm hashes the message itself; only a return of 1 counts as success.
#include "kiv/trust/ed25519_key.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kiv/file/posix/unique_fd.h"
#include "kiv/trust/base64.h"
#include "kiv/trust/sha256.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::trust {

namespace fs = std::filesystem;

namespace {

using file::posix::UniqueFd;

// The first word of a public key line, followed by one space.
constexpr std::string_view kPublicKeyTag = "kiv-ed25519";
// A key file is small; anything larger is not one of ours.
constexpr size_t kMaxKeyFileSize = 16 * 1024;

// Shared ownership that frees the key with EVP_PKEY_free; a null key gives a pointer that tests
// false, which the callers check.
std::shared_ptr<evp_pkey_st> Own(EVP_PKEY* key) { return {key, EVP_PKEY_free}; }

using MdContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;
using Bio = std::unique_ptr<BIO, int (*)(BIO*)>;

[[noreturn]] void FailErrno(const std::string& what, const fs::path& path, int error) {
  throw TrustException("cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

// Reads to end of file, retrying on EINTR, and throws as soon as more than 16 KiB have arrived, so
// an endless source is not read to its end.
std::string ReadSmallFile(int fd, const fs::path& path) {
  std::string text;
  char block[4096];
  while (true) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno("read", path, errno);
    if (n == 0) return text;
    text.append(block, static_cast<size_t>(n));
    if (text.size() > kMaxKeyFileSize) {
      throw TrustException(path.string() + " is too large to be a key file");
    }
  }
}

// Loops over partial writes until every byte is written, retrying on EINTR.
void WriteAll(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno("write", path, errno);
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Creates path with O_EXCL (never replacing or following anything there) and writes text.
void WriteNewFile(const fs::path& path, std::string_view text, mode_t mode) {
  // O_EXCL fails when anything, even a dangling link, is at path; O_NOFOLLOW keeps a link from
  // being followed.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.Get() < 0) FailErrno("create", path, errno);
  try {
    // The umask may have taken bits away; it never adds any, so 0600 stays 0600.
    WriteAll(fd.Get(), text, path);
    // fsync and the close result are both checked, so the call succeeds only once the text has
    // reached the disk without error.
    if (fsync(fd.Get()) != 0) FailErrno("write", path, errno);
    if (const int error = fd.Close(); error != 0) FailErrno("write", path, error);
  } catch (...) {
    // Whatever failed, the half-written file goes and the error goes on.
    unlink(path.c_str());
    throw;
  }
}

}  // namespace

// OpenSSL checks the 32 bytes; a rejected key leaves key_ null and throws.
PublicKey::PublicKey(const std::array<uint8_t, kSize>& bytes)
    : bytes_(bytes),
      key_(
          Own(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size()))) {
  if (!key_) throw TrustException("not an Ed25519 public key");
}

// First 16 characters of the hex SHA-256 of the raw key, so one key always has one id.
std::string PublicKey::KeyId() const {
  return ToHex(Sha256::Of(bytes_.data(), bytes_.size())).substr(0, 16);
}

// Any failure, of setup or of the signature, answers false rather than throwing.
bool PublicKey::Verify(std::string_view message, const Ed25519Signature& signature) const {
  MdContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// One line: the tag, a space, the base64 of the 32 bytes (44 characters), then a space and the
// comment when there is one.
std::string PublicKey::ToLine(std::string_view comment) const {
  std::string line(kPublicKeyTag);
  line += ' ';
  line += EncodeBase64(bytes_.data(), bytes_.size());
  if (!comment.empty()) {
    line += ' ';
    line += comment;
  }
  line += '\n';
  return line;
}

PublicKey PublicKey::FromText(std::string_view text) {
  // One trailing newline is allowed; any other control character, a tab or a second newline
  // included, is rejected below.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.size() > kMaxKeyFileSize) throw TrustException("a public key file is one short line");
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw TrustException("a public key file is one line of text");
    }
  }
  if (text.substr(0, kPublicKeyTag.size() + 1) != std::string(kPublicKeyTag) + " ") {
    throw TrustException("a public key file begins with \"kiv-ed25519 \"");
  }
  text.remove_prefix(kPublicKeyTag.size() + 1);
  // The key ends at the first space; what follows is the comment and is not read.
  const std::string_view encoded = text.substr(0, text.find(' '));
  const auto bytes = DecodeBase64(encoded);
  if (!bytes || bytes->size() != kSize) {
    throw TrustException("the public key is not the base64 of 32 bytes");
  }
  std::array<uint8_t, kSize> raw{};
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  return PublicKey(raw);
}

// Follows symbolic links; O_NONBLOCK keeps a FIFO at path from blocking the open, and fstat then
// rejects anything but a regular file.
PublicKey PublicKey::Load(const fs::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) FailErrno("open the public key", path, errno);
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) FailErrno("read", path, errno);
  if (!S_ISREG(info.st_mode)) throw TrustException(path.string() + " is not a regular file");
  try {
    return FromText(ReadSmallFile(fd.Get(), path));
  } catch (const TrustException& e) {
    // Decoding errors are rethrown with the path in front.
    throw TrustException(path.string() + ": " + e.what());
  }
}

SecretKey SecretKey::Generate() {
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  // Every OpenSSL step must return 1 and yield a key.
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_keygen(context.get(), &key) != 1 || key == nullptr) {
    throw TrustException("cannot generate an Ed25519 key");
  }
  return SecretKey(Own(key));
}

SecretKey SecretKey::FromPem(std::string_view pem) {
  // The size check comes before the cast to int for BIO_new_mem_buf.
  if (pem.size() > kMaxKeyFileSize) throw TrustException("not a PEM secret key");
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) throw TrustException("cannot read the secret key");
  // No password callback: a key that asks for a password fails instead of prompting.
  std::shared_ptr<evp_pkey_st> key = Own(PEM_read_bio_PrivateKey(
      bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  if (!key) throw TrustException("not a PEM secret key");
  // PEM can hold a private key of any type; only Ed25519 passes.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    throw TrustException("the secret key is not an Ed25519 key");
  }
  return SecretKey(std::move(key));
}

SecretKey SecretKey::Load(const fs::path& path) {
  // O_NOFOLLOW makes a symbolic link at path fail to open.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) FailErrno("open the secret key", path, errno);
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) FailErrno("read", path, errno);
  if (!S_ISREG(info.st_mode)) throw TrustException(path.string() + " is not a regular file");
  // Any group or other bit fails: a file of mode 0640 is reported as "mode 0640".
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw TrustException("the secret key " + path.string() + " may be read by others (mode " +
                         mode + "); chmod 600 it");
  }
  try {
    return FromPem(ReadSmallFile(fd.Get(), path));
  } catch (const TrustException& e) {
    throw TrustException(path.string() + ": " + e.what());
  }
}

PublicKey SecretKey::Public() const {
  std::array<uint8_t, PublicKey::kSize> raw{};
  size_t length = raw.size();
  // The public half is derived from the secret key and must come back as exactly 32 bytes.
  if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != raw.size()) {
    throw TrustException("cannot take the public key of the secret key");
  }
  return PublicKey(raw);
}

Ed25519Signature SecretKey::Sign(std::string_view message) const {
  MdContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Ed25519Signature signature{};
  size_t length = signature.size();
  // Fails unless signing fills exactly the signature's size.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    throw TrustException("Ed25519 signing failed");
  }
  return signature;
}

std::string SecretKey::ToPem() const {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw TrustException("cannot write the secret key");
  }
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's buffer; the string copies it before bio frees it.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Base "keys/ci" gives "keys/ci.key" and "keys/ci.pub".
fs::path SecretKeyPath(const fs::path& base) { return fs::path(base.string() + ".key"); }
fs::path PublicKeyPath(const fs::path& base) { return fs::path(base.string() + ".pub"); }

// Generates a pair and writes the secret file, then the public file, both new; on success both
// exist, and on failure neither file written here remains.
PublicKey WriteKeyPair(const fs::path& base, std::string_view comment) {
  const SecretKey secret = SecretKey::Generate();
  const PublicKey publicKey = secret.Public();
  const fs::path secretPath = SecretKeyPath(base);
  const fs::path publicPath = PublicKeyPath(base);
  // Checked first so that an existing .pub does not leave a fresh, unpaired .key behind.
  struct stat info {};
  // lstat also sees a dangling link, which the O_EXCL create would refuse anyway.
  if (lstat(publicPath.c_str(), &info) == 0) FailErrno("create", publicPath, EEXIST);
  // 0600 so only the owner can read it, which SecretKey::Load requires.
  WriteNewFile(secretPath, secret.ToPem(), 0600);
  try {
    WriteNewFile(publicPath, publicKey.ToLine(comment), 0644);
  } catch (...) {
    // Whatever failed, the secret key goes too and the error goes on.
    unlink(secretPath.c_str());
    throw;
  }
  return publicKey;
}

}  // namespace kiv::trust
