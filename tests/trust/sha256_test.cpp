// SHA-256 and base64 against published known answers, and the strictness of their readers.
#include "kiv/trust/running_sha256.h"
#include "kiv/trust/sha256.h"

#include <gtest/gtest.h>

#include "kiv/trust/base64.h"

namespace kiv::trust {
namespace {

TEST(Sha256Test, KnownAnswers) {
  // FIPS 180-4 examples (NIST CSRC "SHA256.pdf"): "abc" and the 448-bit message; and "".
  struct Case {
    std::string message;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ToHex(Sha256::Of(c.message)), c.digest);
    // Fed in uneven blocks, twice over the same object: Finish starts it again.
    Sha256 incremental;
    for (int round = 0; round < 2; ++round) {
      for (size_t at = 0; at < c.message.size(); at += 5) {
        incremental.Update(c.message.data() + at, std::min<size_t>(5, c.message.size() - at));
      }
      EXPECT_EQ(ToHex(incremental.Finish()), c.digest);
    }
  }
}

TEST(Sha256Test, HexReaderTakesOnlyLowercaseDigitsOfFullLength) {
  const std::string good = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  ASSERT_TRUE(Sha256FromHex(good));
  EXPECT_EQ(ToHex(*Sha256FromHex(good)), good);
  std::string upper = good;
  upper[0] = 'B';
  for (const std::string& bad :
       {good.substr(1), good + "0", upper, std::string(64, 'g'), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Sha256FromHex(bad));
  }
}

// The running SHA-256 of a chunk view: what it has taken so far, then more, and back to nothing.
TEST(Sha256Test, RunningDigestPeeksWithoutEndingAndRestarts) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  RunningSha256 running;
  EXPECT_EQ(running.Digest(), Sha256::Of(""));
  running.Update(reinterpret_cast<const uint8_t*>(text.data()), 10);
  EXPECT_EQ(running.Digest(), Sha256::Of(text.substr(0, 10)));
  running.Update(reinterpret_cast<const uint8_t*>(text.data()) + 10,
                 static_cast<uint32_t>(text.size() - 10));
  EXPECT_EQ(ToHex(running.Digest()),
            "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
  running.Restart();
  EXPECT_EQ(running.Digest(), Sha256::Of(""));
}

TEST(Base64Test, Rfc4648VectorsBothWays) {
  // RFC 4648 section 10.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(EncodeBase64(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), encoded);
    const auto decoded = DecodeBase64(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64Test, RefusesAllButTheCanonicalText) {
  // Missing padding, a blank, a stray '=', another alphabet, unused bits set ("Zh==" and
  // "Zm9=" decode to the same bytes as "Zg==" and "Zm8=" in lax readers).
  for (const char* bad :
       {"Zg", "Zg=", "Zm 9v", "Z=9v", "Zm9v====", "Zm-_", "Zh==", "Zm9=", "===="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeBase64(bad));
  }
}

}  // namespace
}  // namespace kiv::trust
