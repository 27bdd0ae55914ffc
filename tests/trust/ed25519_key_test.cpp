// Ed25519 keys: a known-answer signature, the key files and what loading them refuses.
#include "kiv/trust/ed25519_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "file/scratch_folder.h"
#include "kiv/trust/base64.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::trust {
namespace {

namespace fs = std::filesystem;
using file::testing::ScratchFolder;

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// RFC 8032 section 7.1, TEST 1 (empty message), with the seed wrapped as PKCS#8 DER.
constexpr char kSeed[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr char kPublic[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr char kSignature[] =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b";

std::string Rfc8032Pem() {
  std::vector<uint8_t> der = FromHex("302e020100300506032b657004220420");
  const std::vector<uint8_t> seed = FromHex(kSeed);
  der.insert(der.end(), seed.begin(), seed.end());
  return "-----BEGIN PRIVATE KEY-----\n" + EncodeBase64(der.data(), der.size()) +
         "\n-----END PRIVATE KEY-----\n";
}

TEST(Ed25519KeyTest, Rfc8032KnownAnswer) {
  const SecretKey key = SecretKey::FromPem(Rfc8032Pem());
  const PublicKey publicKey = key.Public();
  const std::vector<uint8_t> expectedPublic = FromHex(kPublic);
  EXPECT_TRUE(std::equal(publicKey.Bytes().begin(), publicKey.Bytes().end(), expectedPublic.begin(),
                         expectedPublic.end()));
  const Ed25519Signature signature = key.Sign("");
  const std::vector<uint8_t> expected = FromHex(kSignature);
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), expected.begin(), expected.end()));
  EXPECT_TRUE(publicKey.Verify("", signature));
  // The key id: the first 16 hex digits of SHA-256 over the 32 public key bytes.
  EXPECT_EQ(publicKey.KeyId().size(), 16u);
  EXPECT_EQ(publicKey.KeyId(), "21fe31dfa154a261");
}

TEST(Ed25519KeyTest, VerifyRefusesAnyChange) {
  const SecretKey key = SecretKey::Generate();
  const SecretKey other = SecretKey::Generate();
  const std::string message = "the statement's exact bytes\n";
  Ed25519Signature signature = key.Sign(message);
  EXPECT_TRUE(key.Public().Verify(message, signature));
  EXPECT_FALSE(other.Public().Verify(message, signature));
  EXPECT_FALSE(key.Public().Verify(message + " ", signature));
  std::string changed = message;
  changed[3] ^= 1;
  EXPECT_FALSE(key.Public().Verify(changed, signature));
  signature[10] ^= 0x40;
  EXPECT_FALSE(key.Public().Verify(message, signature));
}

TEST(Ed25519KeyTest, KeyPairFilesRoundTripWithSafeModes) {
  ScratchFolder scratch;
  const fs::path base = scratch / "publisher";
  const PublicKey written = WriteKeyPair(base, "release key");

  struct stat info {};
  ASSERT_EQ(stat((scratch / "publisher.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string line = ScratchFolder::ReadFile(scratch / "publisher.pub");
  EXPECT_EQ(line.rfind("kiv-ed25519 ", 0), 0u) << line;
  EXPECT_NE(line.find(" release key\n"), std::string::npos) << line;
  EXPECT_EQ(
      ScratchFolder::ReadFile(scratch / "publisher.key").rfind("-----BEGIN PRIVATE KEY-----", 0),
      0u);

  const SecretKey secret = SecretKey::Load(scratch / "publisher.key");
  const PublicKey loaded = PublicKey::Load(scratch / "publisher.pub");
  EXPECT_EQ(loaded.Bytes(), written.Bytes());
  EXPECT_EQ(secret.Public().Bytes(), written.Bytes());
  EXPECT_TRUE(loaded.Verify("m", secret.Sign("m")));

  // Never replaced: an existing pair stays as it is.
  const std::string before = ScratchFolder::ReadFile(scratch / "publisher.key");
  EXPECT_THROW(WriteKeyPair(base), TrustException);
  EXPECT_EQ(ScratchFolder::ReadFile(scratch / "publisher.key"), before);
}

TEST(Ed25519KeyTest, KeyPairIsNotWrittenThroughALinkNorBesideAnExistingPublicKey) {
  ScratchFolder scratch;
  // A link where the secret key goes: O_EXCL | O_NOFOLLOW refuse it, and its target stays
  // unwritten.
  ASSERT_EQ(symlink((scratch / "elsewhere").c_str(), (scratch / "linked.key").c_str()), 0);
  EXPECT_THROW(WriteKeyPair(scratch / "linked"), TrustException);
  EXPECT_FALSE(fs::exists(scratch / "elsewhere"));
  EXPECT_FALSE(fs::exists(scratch / "linked.pub"));

  scratch.WriteFile("old.pub", "kiv-ed25519 something\n");
  EXPECT_THROW(WriteKeyPair(scratch / "old"), TrustException);
  EXPECT_FALSE(fs::exists(scratch / "old.key"));
}

TEST(Ed25519KeyTest, SecretKeyLoadRefusesOpenModesLinksAndOtherKeys) {
  ScratchFolder scratch;
  WriteKeyPair(scratch / "k");
  const fs::path key = scratch / "k.key";
  for (const mode_t mode : {0640, 0604, 0620, 0602, 0644}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(key.c_str(), mode), 0);
    EXPECT_THROW(SecretKey::Load(key), TrustException);
  }
  ASSERT_EQ(chmod(key.c_str(), 0400), 0);
  EXPECT_NO_THROW(SecretKey::Load(key));
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);

  ASSERT_EQ(symlink(key.c_str(), (scratch / "link.key").c_str()), 0);
  EXPECT_THROW(SecretKey::Load(scratch / "link.key"), TrustException);

  // An X25519 key in PKCS#8 (the RFC 8032 seed under the X25519 algorithm identifier) is a
  // key, but not one that signs.
  std::vector<uint8_t> der = FromHex("302e020100300506032b656e04220420");
  const std::vector<uint8_t> seed = FromHex(kSeed);
  der.insert(der.end(), seed.begin(), seed.end());
  const std::string x25519 = "-----BEGIN PRIVATE KEY-----\n" +
                             EncodeBase64(der.data(), der.size()) + "\n-----END PRIVATE KEY-----\n";
  const fs::path other = scratch.WriteFile("x25519.key", x25519);
  ASSERT_EQ(chmod(other.c_str(), 0600), 0);
  try {
    SecretKey::Load(other);
    ADD_FAILURE() << "an X25519 key was loaded";
  } catch (const TrustException& e) {
    EXPECT_NE(std::string(e.what()).find("not an Ed25519 key"), std::string::npos) << e.what();
  }
  EXPECT_THROW(SecretKey::FromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
               TrustException);
  EXPECT_THROW(SecretKey::Load(scratch / "missing.key"), TrustException);
}

TEST(Ed25519KeyTest, PublicKeyTextIsOneStrictLine) {
  const PublicKey key = SecretKey::Generate().Public();
  const std::string encoded = EncodeBase64(key.Bytes().data(), key.Bytes().size());
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"kiv-ed25519 " + encoded, true},
      {"kiv-ed25519 " + encoded + "\n", true},
      {"kiv-ed25519 " + encoded + " a comment with blanks\n", true},
      {"ssh-ed25519 " + encoded + "\n", false},
      {"kiv-ed25519  " + encoded + "\n", false},
      {"kiv-ed25519 " + encoded + "\n\n", false},
      {"kiv-ed25519 " + encoded + "\nkiv-ed25519 " + encoded + "\n", false},
      {"kiv-ed25519 " + encoded.substr(4) + "\n", false},  // 29 bytes
      {"kiv-ed25519 " + EncodeBase64(key.Bytes().data(), 31) + "\n", false},
      {"kiv-ed25519\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.accepted) {
      EXPECT_EQ(PublicKey::FromText(c.text).Bytes(), key.Bytes());
    } else {
      EXPECT_THROW(PublicKey::FromText(c.text), TrustException);
    }
  }
}

}  // namespace
}  // namespace kiv::trust
