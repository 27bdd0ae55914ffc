// Key statements: what a signing or recovery key may adopt, and sequences out of range.
#include "kiv/trust/key_statement.h"

#include <gtest/gtest.h>

#include <ctime>

#include "kiv/trust/trust_exception.h"

namespace kiv::trust {
namespace {

class KeyStatementTest : public ::testing::Test {
 protected:
  const SecretKey old_ = SecretKey::Generate();
  const SecretKey next_ = SecretKey::Generate();
  const SecretKey thief_ = SecretKey::Generate();
  const SecretKey recovery_ = SecretKey::Generate();
  const int64_t now_ = static_cast<int64_t>(std::time(nullptr));

  std::string Keys(const SecretKey& signer, std::vector<PublicKey> keys, uint64_t sequence,
                   std::vector<std::string> revoked = {}, int64_t expiresIn = 3600,
                   const std::string& partner = "tp") const {
    Statement s;
    s.role = StatementRole::Keys;
    s.partnerId = partner;
    s.sequence = sequence;
    s.expires = now_ + expiresIn;
    for (const PublicKey& key : keys) s.signingKeys.push_back(key.Bytes());
    s.revokedKeyIds = std::move(revoked);
    return SignStatement(s, signer);
  }
};

TEST_F(KeyStatementTest, AdoptsOnlyWhatASigningKeyInForceOrARecoveryKeySigned) {
  const std::vector<PublicKey> configured = {old_.Public()};
  const std::vector<PublicKey> recovery = {recovery_.Public()};
  struct Case {
    const char* name;
    std::string text;
    const char* refusal;  // empty: adopted
  };
  const Case cases[] = {
      {"planned rotation by the key in force", Keys(old_, {next_.Public()}, 1), ""},
      {"recovery", Keys(recovery_, {next_.Public()}, 1, {old_.Public().KeyId()}), ""},
      {"a key not trusted", Keys(thief_, {thief_.Public()}, 1), "neither a signing key"},
      {"expired", Keys(old_, {next_.Public()}, 1, {}, -3600), "expired"},
      {"another partner", Keys(old_, {next_.Public()}, 1, {}, 3600, "other"), "partner other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrustState state;
    if (*c.refusal == 0) {
      EXPECT_TRUE(AdoptKeyStatement(state, "tp", c.text, configured, recovery, now_));
      const auto inForce = SigningKeysInForce(state, "tp", configured);
      ASSERT_EQ(inForce.size(), 1u);
      EXPECT_EQ(inForce[0].Bytes(), next_.Public().Bytes());
      // The old key stays out although it is still configured.
      EXPECT_TRUE(IsRevoked(state, "tp", old_.Public().KeyId()));
      // The same statement again is nothing new, even once expired.
      EXPECT_FALSE(AdoptKeyStatement(state, "tp", c.text, configured, recovery, now_ + 1000000));
    } else {
      try {
        AdoptKeyStatement(state, "tp", c.text, configured, recovery, now_);
        ADD_FAILURE() << "adopted";
      } catch (const TrustException& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      EXPECT_TRUE(state.partners.empty());
    }
  }
}

TEST_F(KeyStatementTest, ARecoveryUndoesALeakedKeysJumpAndKeepsItOut) {
  const std::vector<PublicKey> configured = {old_.Public()};
  const std::vector<PublicKey> recovery = {recovery_.Public()};
  TrustState state;
  const std::string oldId = old_.Public().KeyId();
  ASSERT_TRUE(AcceptSequence(state, "tp", "pkg", Statement::kMaxSequence, oldId).accepted);
  ASSERT_TRUE(AcceptSequence(state, "tp", "", Statement::kMaxSequence, oldId).accepted);
  ASSERT_TRUE(AcceptSequence(state, "other", "pkg", 9, oldId).accepted);
  // The thief moves the partner to a key of its own, at the top of the key sequences.
  ASSERT_TRUE(AdoptKeyStatement(state, "tp", Keys(old_, {thief_.Public()}, Statement::kMaxSequence),
                                configured, recovery, now_));
  // The recovery wins whatever its sequence; the thief's keys are out.
  ASSERT_TRUE(AdoptKeyStatement(state, "tp", Keys(recovery_, {next_.Public()}, 1, {oldId}),
                                configured, recovery, now_));
  EXPECT_TRUE(IsRevoked(state, "tp", thief_.Public().KeyId()));
  EXPECT_TRUE(IsRevoked(state, "tp", oldId));
  // The jumps of the replaced keys are forgotten; another partner's sequences stay.
  EXPECT_EQ(state.sequences.count({"tp", "pkg"}), 0u);
  EXPECT_EQ(state.sequences.count({"tp", ""}), 0u);
  EXPECT_EQ(state.sequences.at({"other", "pkg"}).sequence, 9u);
  EXPECT_TRUE(AcceptSequence(state, "tp", "pkg", 3, next_.Public().KeyId()).accepted);
  // Neither the thief nor the old key can sign a key statement any more, at any sequence.
  for (const SecretKey* signer : {&old_, &thief_}) {
    EXPECT_THROW(AdoptKeyStatement(state, "tp",
                                   Keys(*signer, {signer->Public()}, Statement::kMaxSequence),
                                   configured, recovery, now_),
                 TrustException);
  }
  // An older key statement of the new key is refused; a newer one is a planned rotation.
  EXPECT_THROW(AdoptKeyStatement(state, "tp", Keys(next_, {old_.Public()}, 1), configured,
                                 recovery, now_),
               TrustException);
  const SecretKey later = SecretKey::Generate();
  EXPECT_TRUE(AdoptKeyStatement(state, "tp", Keys(next_, {later.Public()}, 2), configured,
                                recovery, now_));
  // A signing key cannot bring back a revoked key.
  EXPECT_THROW(AdoptKeyStatement(state, "tp", Keys(later, {old_.Public()}, 3), configured,
                                 recovery, now_),
               TrustException);
}

TEST_F(KeyStatementTest, SequencesAboveTheSignedRangeAreRefused) {
  TrustState state;
  struct Case {
    uint64_t sequence;
    bool accepted;
  };
  const Case cases[] = {{Statement::kMaxSequence + 1, false},
                        {UINT64_MAX, false},
                        {Statement::kMaxSequence, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    EXPECT_EQ(AcceptSequence(state, "p", "q", c.sequence, "").accepted, c.accepted);
    Statement s;
    s.role = StatementRole::NodeList;
    s.partnerId = "p";
    s.sequence = c.sequence;
    s.expires = now_;
    if (c.accepted) {
      EXPECT_EQ(ParseSignedStatement(SignStatement(s, old_)).statement.sequence, c.sequence);
    } else {
      EXPECT_THROW(SignStatement(s, old_), TrustException);
      std::string text = SignStatement([&] { auto t = s; t.sequence = 1; return t; }(), old_);
      text.replace(text.find("sequence 1\n"), 11, "sequence " + std::to_string(c.sequence) + "\n");
      EXPECT_THROW(ParseSignedStatement(text), TrustException);
    }
  }
}

}  // namespace
}  // namespace kiv::trust
