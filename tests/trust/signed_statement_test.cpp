// Signed statements: written and read back, every malformed text refused, and a signature that
// holds only for the exact bytes under a trusted key; then the binding checks a client makes.
#include "kiv/trust/signed_statement.h"

#include <gtest/gtest.h>

#include "kiv/trust/base64.h"
#include "kiv/trust/statement_check.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::trust {
namespace {

// Hashes the one-character string made of seed, so each letter gives its own fixed digest that a
// test can rebuild and compare; Digest('a') called twice gives equal bytes, Digest('a') and
// Digest('b') differ.
Sha256Digest Digest(char seed) { return Sha256::Of(std::string(1, seed)); }

// A current-version statement with every field set, carrying three files that cover what the file
// section must hold: a path containing a blank, a file with no chunks, and files with two and with
// one chunk.
Statement PackageStatement() {
  Statement s;
  s.keyId = "0123456789abcdef";
  s.role = StatementRole::CurrentVersion;
  s.partnerId = "partner-7";
  s.packageId = "pkg-100";
  s.versionId = "3.2.0";
  s.sequence = 12;
  s.expires = 1893456000;  // 2030-01-01T00:00:00Z
  s.manifestSha256 = Digest('m');
  // Each file is its path followed by its chunk digests in index order; the written text numbers
  // them from chunk 0.
  s.files = {{"data/with blank.bin", {Digest('a'), Digest('b')}},
             {"empty.txt", {}},
             {"run.sh", {Digest('c')}}};
  return s;
}

TEST(SignedStatementTest, WritesTheDocumentedTextAndReadsItBack) {
  const Statement s = PackageStatement();
  const std::string text = WriteStatement(s);
  // Only the header, up to the first "file " line, is compared as exact text; the expiry seconds
  // are written as a UTC time stamp ending in Z.
  EXPECT_EQ(text.substr(0, text.find("file ")),
            "kiv-statement 1\n"
            "key-id 0123456789abcdef\n"
            "role current-version\n"
            "partner partner-7\n"
            "package pkg-100\n"
            "version 3.2.0\n"
            "sequence 12\n"
            "expires 2030-01-01T00:00:00Z\n"
            "manifest-sha256 " +
                ToHex(Digest('m')) + "\n");
  // File lines follow the header in the order given, each chunk line carries its index and hex
  // digest, and a file without chunks is a bare file line followed at once by the next file.
  EXPECT_NE(text.find("file data/with blank.bin\nchunk 0 " + ToHex(Digest('a')) + "\nchunk 1 " +
                      ToHex(Digest('b')) + "\nfile empty.txt\nfile run.sh\nchunk 0 "),
            std::string::npos)
      << text;
  // Round trip: parsing the written text must give back a statement equal field by field.
  EXPECT_EQ(ParseStatement(text), s);

  // A node list with zero sequence and zero expiry and no package, version or files; the zeros
  // must still be written and read back, since a missing sequence line is refused by the parser.
  Statement nodes;
  nodes.keyId = s.keyId;
  nodes.role = StatementRole::NodeList;
  nodes.partnerId = "partner-7";
  nodes.sequence = 0;
  nodes.expires = 0;
  nodes.manifestSha256 = Digest('n');
  EXPECT_EQ(ParseStatement(WriteStatement(nodes)), nodes);
  Statement explicitVersion = s;
  explicitVersion.role = StatementRole::ExplicitVersion;
  EXPECT_EQ(ParseStatement(WriteStatement(explicitVersion)), explicitVersion);
}

TEST(SignedStatementTest, ParserRefusesMalformedText) {
  const std::string good = WriteStatement(PackageStatement());
  // Copies the good text and replaces the first occurrence of from; the check names a pattern that
  // no longer appears, before replace would throw on the npos position.
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string hash = ToHex(Digest('x'));
  struct Case {
    const char* name;
    std::string text;
  };
  // Each case breaks one rule of the text format, for example 18446744073709551616 is 2^64, one
  // past the largest 64-bit value, and removing the first file line leaves its chunk lines with no
  // file open.
  const Case cases[] = {
      {"unknown format version", replaced("kiv-statement 1\n", "kiv-statement 2\n")},
      {"format version with a leading zero", replaced("kiv-statement 1\n", "kiv-statement 01\n")},
      {"not a statement", replaced("kiv-statement 1\n", "kiv-manifest 1\n")},
      {"unknown field", replaced("sequence 12\n", "sequence 12\nmirror http://x/\n")},
      {"duplicate field", replaced("sequence 12\n", "sequence 12\nsequence 13\n")},
      {"duplicate partner", replaced("package pkg-100\n", "partner other\npackage pkg-100\n")},
      {"negative sequence", replaced("sequence 12\n", "sequence -12\n")},
      {"signed sequence", replaced("sequence 12\n", "sequence +12\n")},
      {"sequence with a leading zero", replaced("sequence 12\n", "sequence 012\n")},
      {"sequence beyond 64 bits", replaced("sequence 12\n", "sequence 18446744073709551616\n")},
      {"sequence with trailing text", replaced("sequence 12\n", "sequence 12 \n")},
      {"empty sequence", replaced("sequence 12\n", "sequence \n")},
      {"missing sequence", replaced("sequence 12\n", "")},
      {"missing key id", replaced("key-id 0123456789abcdef\n", "")},
      {"uppercase key id", replaced("key-id 0123456789abcdef\n", "key-id 0123456789ABCDEF\n")},
      {"short key id", replaced("key-id 0123456789abcdef\n", "key-id 0123456789abcde\n")},
      {"missing manifest digest", replaced("manifest-sha256 ", "manifest-sha25 ")},
      {"short manifest digest", replaced("manifest-sha256 " + ToHex(Digest('m')),
                                         "manifest-sha256 " + ToHex(Digest('m')).substr(2))},
      {"impossible date", replaced("2030-01-01T00:00:00Z", "2030-02-30T00:00:00Z")},
      {"hour 24", replaced("2030-01-01T00:00:00Z", "2030-01-01T24:00:00Z")},
      {"local time", replaced("2030-01-01T00:00:00Z", "2030-01-01T00:00:00")},
      {"time with an offset", replaced("2030-01-01T00:00:00Z", "2030-01-01T00:00:00+01:00")},
      {"unknown role", replaced("role current-version\n", "role mirror\n")},
      {"package role without a package", replaced("package pkg-100\n", "")},
      {"package role without a version", replaced("version 3.2.0\n", "")},
      {"value with a blank", replaced("partner partner-7\n", "partner partner 7\n")},
      {"carriage return", replaced("partner partner-7\n", "partner partner-7\r\n")},
      {"field after the files", good + "sequence 13\n"},
      {"chunk index out of turn", replaced("chunk 1 ", "chunk 2 ")},
      {"chunk index repeated", replaced("chunk 1 ", "chunk 0 ")},
      {"chunk before any file", replaced("file data/with blank.bin\n", "")},
      {"chunk with a bad digest", replaced("chunk 1 " + ToHex(Digest('b')), "chunk 1 xyz")},
      {"chunk without a digest", replaced("chunk 1 " + ToHex(Digest('b')), "chunk 1")},
      {"file given twice", good + "file empty.txt\n"},
      {"file without a path", good + "file \n"},
      {"no final line end", good.substr(0, good.size() - 1)},
      {"empty line", replaced("sequence 12\n", "sequence 12\n\n")},
      {"line without a value", replaced("sequence 12\n", "sequence\n")},
      {"empty", ""},
      {"over-long line", good + "file " + std::string(Statement::kMaxLineSize, 'a') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every malformed text must end in a TrustException, not in a statement with some fields
    // dropped or defaulted.
    EXPECT_THROW(ParseStatement(c.text), TrustException) << c.text;
  }

  // A node list derived from the package statement, with package, version and files cleared, must
  // parse; the same text with a file or package line appended must be refused.
  Statement nodes = PackageStatement();
  nodes.role = StatementRole::NodeList;
  nodes.packageId.clear();
  nodes.versionId.clear();
  nodes.files.clear();
  const std::string nodeText = WriteStatement(nodes);
  EXPECT_NO_THROW(ParseStatement(nodeText));
  EXPECT_THROW(ParseStatement(nodeText + "file a\n"), TrustException);
  EXPECT_THROW(ParseStatement(nodeText + "package p\n"), TrustException);
}

TEST(SignedStatementTest, SignatureHoldsOnlyForTheExactBytesUnderATrustedKey) {
  const SecretKey key = SecretKey::Generate();
  const SecretKey other = SecretKey::Generate();
  const std::string signedText = SignStatement(PackageStatement(), key);
  Statement expected = PackageStatement();
  // SignStatement writes the signer's key id in place of the one set in PackageStatement, so the
  // expected statement must carry that id.
  expected.keyId = key.Public().KeyId();
  EXPECT_EQ(VerifySignedStatement(signedText, {key.Public()}), expected);

  // Key rotation: any trusted key with the statement's id.
  EXPECT_EQ(VerifySignedStatement(signedText, {other.Public(), key.Public()}), expected);
  // No trusted key carries the statement's id here, and the empty list has none at all, so both
  // are refused.
  EXPECT_THROW(VerifySignedStatement(signedText, {other.Public()}), TrustException);
  EXPECT_THROW(VerifySignedStatement(signedText, {}), TrustException);

  // Every single changed byte of the file is refused, whether it still parses or not.
  const size_t signatureAt = signedText.rfind("signature ");
  for (size_t at = 0; at < signedText.size(); ++at) {
    std::string tampered = signedText;
    tampered[at] = static_cast<char>(tampered[at] ^ (at < signatureAt ? 0x01 : 0x20));
    if (tampered == signedText) continue;
    EXPECT_THROW(VerifySignedStatement(tampered, {key.Public()}), TrustException) << "byte " << at;
  }

  // A statement that names the trusted key's id but was signed by another key.
  Statement forged = PackageStatement();
  forged.keyId = key.Public().KeyId();
  const std::string forgedText = WriteStatement(forged);
  // The text names key's id but is signed by other; with both keys trusted, verification must
  // still refuse, so only the key whose id the statement names is tried.
  const Ed25519Signature otherSignature = other.Sign(forgedText);
  EXPECT_THROW(
      VerifySignedStatement(forgedText + "signature " +
                                EncodeBase64(otherSignature.data(), otherSignature.size()) + "\n",
                            {key.Public(), other.Public()}),
      TrustException);

  // Broken signature sections: none, no final line end, an extra blank line, a second signature
  // line, a signature of the right length that does not verify, an empty one, and a signature with
  // no statement before it.
  for (const std::string& garbled :
       {signedText.substr(0, signatureAt), signedText.substr(0, signedText.size() - 1),
        signedText + "\n", signedText + "signature AAAA\n",
        signedText.substr(0, signatureAt) + "signature " + std::string(86, 'A') + "==\n",
        signedText.substr(0, signatureAt) + "signature \n", std::string("signature x\n")}) {
    EXPECT_THROW(VerifySignedStatement(garbled, {key.Public()}), TrustException) << garbled;
  }
}

TEST(StatementCheckTest, BindsRolePartnerPackageVersionDigestAndExpiry) {
  Statement s = PackageStatement();
  // Copies every bound field from the statement and sets now to the expiry moment itself, so the
  // baseline passes exactly at expiry and each case changes one thing.
  const auto expectation = [&s] {
    StatementExpectation e;
    e.role = s.role;
    e.partnerId = s.partnerId;
    e.packageId = s.packageId;
    e.versionId = s.versionId;
    e.manifestSha256 = s.manifestSha256;
    e.now = s.expires;
    return e;
  };
  EXPECT_EQ(StatementProblem(s, expectation()), "");
  struct Case {
    const char* name;
    void (*change)(StatementExpectation&);
    bool problem;
  };
  // The two skew cases fix the boundary: 300 seconds past expiry is still accepted and 301 seconds
  // past is refused.
  const Case cases[] = {
      {"another role", [](StatementExpectation& e) { e.role = StatementRole::ExplicitVersion; },
       true},
      {"another partner", [](StatementExpectation& e) { e.partnerId = "partner-8"; }, true},
      {"another package", [](StatementExpectation& e) { e.packageId = "pkg-101"; }, true},
      {"another version", [](StatementExpectation& e) { e.versionId = "3.2.1"; }, true},
      {"other manifest bytes", [](StatementExpectation& e) { e.manifestSha256[31] ^= 1; }, true},
      {"within the skew", [](StatementExpectation& e) { e.now += 300; }, false},
      {"expired", [](StatementExpectation& e) { e.now += 301; }, true},
      {"expired but not checked",
       [](StatementExpectation& e) {
         // A day past expiry passes when checkExpiry is false, so the flag turns off only the time
         // check and leaves the other bindings in force.
         e.now += 86400;
         e.checkExpiry = false;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatementExpectation e = expectation();
    c.change(e);
    // An empty problem text means accepted; on failure the problem text is printed.
    EXPECT_EQ(StatementProblem(s, e).empty(), !c.problem) << StatementProblem(s, e);
  }
}

TEST(StatementCheckTest, EveryChunkOfEveryFileNeedsItsDigest) {
  const Statement s = PackageStatement();
  using Files = std::vector<std::pair<std::string, uint64_t>>;
  // Listed in another order than the statement yet accepted, so files are matched by path; the
  // counts equal the chunk digests held: two, one and none.
  const Files exact = {{"run.sh", 1}, {"data/with blank.bin", 2}, {"empty.txt", 0}};
  EXPECT_EQ(ChunkDigestsProblem(s, exact), "");
  // Each case differs from the exact list in one way; "a file twice" also drops the data file, so
  // the list keeps three entries while one path repeats.
  const std::pair<const char*, Files> cases[] = {
      {"a chunk more", {{"run.sh", 1}, {"data/with blank.bin", 3}, {"empty.txt", 0}}},
      {"a chunk less", {{"run.sh", 1}, {"data/with blank.bin", 1}, {"empty.txt", 0}}},
      {"a file more", {{"run.sh", 1}, {"data/with blank.bin", 2}, {"empty.txt", 0}, {"x", 1}}},
      {"a file less", {{"run.sh", 1}, {"data/with blank.bin", 2}}},
      {"another file", {{"run.sh", 1}, {"data/with blank.bin", 2}, {"empty.tx", 0}}},
      {"a file twice", {{"run.sh", 1}, {"run.sh", 1}, {"empty.txt", 0}}},
  };
  for (const auto& [name, files] : cases) {
    SCOPED_TRACE(name);
    EXPECT_NE(ChunkDigestsProblem(s, files), "");
  }
}

}  // namespace
}  // namespace kiv::trust
