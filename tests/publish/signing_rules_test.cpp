// What signing refuses and what it keeps: sequence numbers only ever go up (across rebuilt
// roots too, through the key's ledger), a secret key is never signed with from inside the root
// it publishes to, statements never expire on purpose in the past, renewal re-signs only what
// falls due, and a promoted older version becomes current at a higher sequence.
#include <gtest/gtest.h>

#include <ctime>

#include "file/scratch_folder.h"
#include "kiv/publish/manifest_signer.h"
#include "kiv/publish/node_list_publisher.h"
#include "kiv/publish/package_publisher.h"
#include "kiv/publish/publish_exception.h"
#include "kiv/publish/sequence_ledger.h"
#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/sha256.h"
#include "kiv/trust/signed_statement.h"

namespace kiv::publish {
namespace {

namespace fs = std::filesystem;
using file::testing::ScratchFolder;
using trust::StatementRole;

// Wall-clock seconds. Tests add whole days or seconds to it for expiries and compare with margins
// where the signer takes its own time.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

class SigningRulesTest : public ::testing::Test {
 protected:
  // Every test starts with a two-file source and two key pairs, a and b. WriteKeyPair(base) leaves
  // base.key and base.pub, which KeyFile and the public-key load rely on.
  SigningRulesTest() {
    scratch_.WriteFile("src/run.sh", "#!/bin/sh\necho hi\n");
    scratch_.WriteFile("src/data.bin", "0123456789");
    fs::create_directories(scratch_ / "keys");
    trust::WriteKeyPair(scratch_ / "keys/a");
    trust::WriteKeyPair(scratch_ / "keys/b");
  }

  fs::path root() const { return scratch_ / "root"; }
  fs::path KeyFile(const std::string& name = "a") const {
    return scratch_ / "keys" / (name + ".key");
  }

  // Loads the secret key and records its file too. The file's path locates the key's sequence
  // ledger and is checked against the root the key signs for.
  SigningOptions Signing(const std::string& name = "a", int64_t validFor = 30 * 86400) const {
    SigningOptions signing;
    signing.key = std::make_shared<trust::SecretKey>(trust::SecretKey::Load(KeyFile(name)));
    signing.keyFile = KeyFile(name);
    signing.expires = Now() + validFor;
    return signing;
  }

  PackagePublishOptions Options(const std::string& version, const SigningOptions& signing,
                                const fs::path& root) const {
    PackagePublishOptions options;
    options.sourceFolder = scratch_ / "src";
    options.root = root;
    options.partnerId = "partner-7";
    options.packageId = "pkg-100";
    options.versionId = version;
    options.chunkSize = 8;
    options.signing = signing;
    return options;
  }
  // Signs with key a into root(). A given sequence is used as is; none lets the publisher take the
  // next one.
  PackagePublishOptions Options(const std::string& version,
                                std::optional<uint64_t> sequence = std::nullopt) const {
    SigningOptions signing = Signing();
    signing.sequence = sequence;
    return Options(version, signing, root());
  }

  // Parses the statement in a manifest's signature file without checking the signature; tests read
  // sequence, role and expiry from it.
  static trust::Statement Read(const fs::path& manifest) {
    return trust::ParseSignedStatement(
               ScratchFolder::ReadFile(ManifestSigner::SignaturePath(manifest)))
        .statement;
  }
  fs::path Current(const fs::path& in) const {
    return PackagePublisher::CurrentManifestPath(in, "pkg-100");
  }

  ScratchFolder scratch_;
};

TEST_F(SigningRulesTest, AGivenSequenceMustBeAboveTheHighestKnown) {
  struct Case {
    const char* name;
    uint64_t given;
    bool force;
    bool accepted;
  };
  // The package is at sequence 5 (current.xml.sig) when each case publishes version 2.0.
  const Case cases[] = {
      {"the same number again", 5, false, false},
      {"a lower number", 4, false, false},
      {"one above", 6, false, true},
      {"the same number, forced", 5, true, true},
      {"past the signed 64-bit range, forced", SigningOptions::kMaxSequence + 1, true, false},
  };
  // Each case starts from a fresh root at sequence 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    // Removing the ledger lets 1.0 be signed at 5 again. An earlier case may have recorded 6
    // there, and then 5 would be refused.
    fs::remove(SequenceLedger::PathFor(KeyFile()));
    PackagePublisher().Publish(Options("1.0", 5));
    const std::string before = ScratchFolder::ReadFile(Current(root()));

    PackagePublishOptions options = Options("2.0", c.given);
    // forceSequence lets a number equal to the highest known through, as the forced 5 shows, but
    // not one beyond kMaxSequence.
    options.signing->forceSequence = c.force;
    if (c.accepted) {
      PackagePublisher().Publish(options);
      EXPECT_EQ(Read(Current(root())).sequence, c.given);
      EXPECT_EQ(Read(Current(root())).versionId, "2.0");
      continue;
    }
    try {
      PackagePublisher().Publish(options);
      ADD_FAILURE() << "accepted";
    } catch (const PublishRefusedException& e) {
      const std::string message = e.what();
      // In-range refusals name the highest known number and the file that holds it; an over-large
      // number is refused for its range.
      if (c.given <= SigningOptions::kMaxSequence) {
        EXPECT_NE(message.find("not above 5"), std::string::npos) << message;
        EXPECT_NE(message.find("current.xml.sig"), std::string::npos) << message;
      } else {
        EXPECT_NE(message.find("out of range"), std::string::npos) << message;
      }
    }
    // Nothing of 2.0 was written; current.xml is untouched.
    EXPECT_FALSE(fs::exists(PackagePublisher::ManifestPath(root(), "pkg-100", "2.0")));
    EXPECT_FALSE(fs::exists(PackagePublisher::FilesFolder(root(), "partner-7", "pkg-100", "2.0")));
    EXPECT_EQ(ScratchFolder::ReadFile(Current(root())), before);
  }
}

TEST_F(SigningRulesTest, TheHighestCountsEveryStatementOfThePackageNotOnlyCurrent) {
  // 1.0 gets sequence 1 and 2.0 gets 2, which only 2.0.xml.sig records, so current stays at 1.
  PackagePublisher().Publish(Options("1.0"));  // 1
  PackagePublishOptions noCurrent = Options("2.0");
  noCurrent.writeCurrent = false;  // 2, in 2.0.xml.sig only
  PackagePublisher().Publish(noCurrent);
  EXPECT_EQ(Read(Current(root())).sequence, 1u);
  fs::remove(SequenceLedger::PathFor(KeyFile()));  // the root alone must know
  PackagePublishOptions reuse = Options("2.0", 2);
  // replace is set so the existing 2.0 is not itself a reason for refusal; only the reused number
  // is.
  reuse.replace = true;
  EXPECT_THROW(PackagePublisher().Publish(reuse), PublishRefusedException);
  reuse.signing->sequence.reset();
  // Without a number, the publisher takes one above every statement in the root, 3, even though
  // current showed 1.
  PackagePublisher().Publish(reuse);
  EXPECT_EQ(Read(Current(root())).sequence, 3u);
}

TEST_F(SigningRulesTest, ARebuiltRootContinuesFromTheKeysLedger) {
  // Signing with key a records 5 for the package and 1 for the node list in its ledger; Highest
  // reads the node list with an empty package id.
  PackagePublisher().Publish(Options("1.0", 5));
  NodeListPublisher().Publish(root(), "partner-7", {ParseNodeSpec("n1,h:1")}, Signing());
  const fs::path ledger = SequenceLedger::PathFor(KeyFile());
  ASSERT_TRUE(fs::exists(ledger));
  EXPECT_EQ(SequenceLedger(KeyFile()).Highest("partner-7", "pkg-100"), 5u);
  EXPECT_EQ(SequenceLedger(KeyFile()).Highest("partner-7", ""), 1u);

  // The same package in a fresh root: without a number it goes on at 6; the same number
  // again is refused, and the message names the ledger.
  const fs::path rebuilt = scratch_ / "rebuilt";
  SigningOptions again = Signing();
  again.sequence = 5;
  try {
    // rebuilt holds nothing, so the refusal of 5 can only come from the ledger.
    PackagePublisher().Publish(Options("1.0", again, rebuilt));
    ADD_FAILURE() << "sequence 5 accepted again in a rebuilt root";
  } catch (const PublishRefusedException& e) {
    EXPECT_NE(std::string(e.what()).find(ledger.string()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(rebuilt / "manifests"));
  PackagePublisher().Publish(Options("1.0", Signing(), rebuilt));
  EXPECT_EQ(Read(Current(rebuilt)).sequence, 6u);
  EXPECT_EQ(SequenceLedger(KeyFile()).Highest("partner-7", "pkg-100"), 6u);
  // The node list and other packages keep their own numbers.
  NodeListPublisher().Publish(rebuilt, "partner-7", {ParseNodeSpec("n1,h:1")}, Signing());
  // The node list continues from the ledger's 1, apart from the package's 6.
  EXPECT_EQ(Read(NodeListPublisher::NodeListPath(rebuilt, "partner-7")).sequence, 2u);
  PackagePublishOptions other = Options("1.0", Signing(), rebuilt);
  other.packageId = "pkg-200";
  PackagePublisher().Publish(other);
  // pkg-200 has no earlier statement, so it starts at 1.
  EXPECT_EQ(Read(PackagePublisher::CurrentManifestPath(rebuilt, "pkg-200")).sequence, 1u);
  // Another key has a ledger of its own; the root still knows 6.
  PackagePublishOptions byB = Options("2.0", Signing("b"), rebuilt);
  PackagePublisher().Publish(byB);
  // Key b's ledger knows nothing of pkg-100, but the rebuilt root holds 6, so b signs at 7.
  EXPECT_EQ(Read(Current(rebuilt)).sequence, 7u);
}

TEST_F(SigningRulesTest, TheLedgerFileIsReadStrictly) {
  const fs::path ledger = SequenceLedger::PathFor(KeyFile());
  struct Case {
    const char* text;
    bool usable;
    uint64_t pkg;
    uint64_t nodes;
  };
  // Lines are "package <partner> <package> <n>" or "node-list <partner> <n>", with '#' comments.
  // Repeated entries keep the highest, and ids must match whole, so partner-8 and pkg-1000 count
  // for nothing. A non-number, a missing field or an unknown keyword makes the file unusable.
  const Case cases[] = {
      {"# comment\npackage partner-7 pkg-100 9\nnode-list partner-7 4\n", true, 9, 4},
      {"package partner-7 pkg-100 9\npackage partner-7 pkg-100 3\n", true, 9, 0},
      {"package partner-8 pkg-100 9\npackage partner-7 pkg-1000 9\n", true, 0, 0},
      {"package partner-7 pkg-100 nine\n", false, 0, 0},
      {"package partner-7 pkg-100\n", false, 0, 0},
      {"sequence 9\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // WriteFile takes a path below the scratch folder, where the ledger sits beside the keys; each
    // case overwrites it.
    scratch_.WriteFile(ledger.lexically_relative(scratch_.Path()), c.text);
    if (!c.usable) {
      EXPECT_THROW(SequenceLedger{KeyFile()}, PublishException);
      // An unusable ledger stops publishing before the root gets a manifests folder.
      EXPECT_THROW(PackagePublisher().Publish(Options("1.0")), PublishException);
      EXPECT_FALSE(fs::exists(root() / "manifests"));
      continue;
    }
    const SequenceLedger read(KeyFile());
    EXPECT_EQ(read.Highest("partner-7", "pkg-100"), c.pkg);
    EXPECT_EQ(read.Highest("partner-7", ""), c.nodes);
  }
}

TEST_F(SigningRulesTest, ASecretKeyBelowTheRootIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    fs::path keyBase;  // relative to the scratch folder
    fs::path root;     // relative to the scratch folder
    bool refused;
  };
  fs::create_directories(scratch_ / "served/deep/down");
  fs::create_directories(scratch_ / "elsewhere");
  fs::create_directory_symlink(scratch_ / "served", scratch_ / "link-to-served");
  trust::WriteKeyPair(scratch_ / "served/top");
  trust::WriteKeyPair(scratch_ / "served/deep/down/nested");
  trust::WriteKeyPair(scratch_ / "served-too");
  // A link outside the root to a key inside it is the key inside the root.
  fs::create_symlink(scratch_ / "served/deep/down/nested.key", scratch_ / "elsewhere/linked.key");
  // A sibling named "served-too" must not count as inside "served", so containment goes by path
  // components rather than a string prefix. Links are followed on both the key side and the root
  // side.
  const Case cases[] = {
      {"at the root's top", "served/top", "served", true},
      {"deep below the root", "served/deep/down/nested", "served", true},
      {"root named through a link", "served/deep/down/nested", "link-to-served", true},
      {"key reached through a link", "elsewhere/linked", "served", true},
      {"a sibling whose name begins like the root", "served-too", "served", false},
      {"outside the root", "keys/a", "served", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Accepted cases publish into served, so its outputs are cleared before each case to let the
    // refused ones show that nothing was written.
    fs::remove_all(scratch_ / "served/manifests");
    fs::remove_all(scratch_ / "served/packages");
    fs::remove_all(scratch_ / "served/nodes");
    SigningOptions signing;
    signing.keyFile = scratch_ / (c.keyBase.string() + ".key");
    // The key is loaded through its canonical path while keyFile keeps the path as given, possibly
    // through a link. The check must therefore resolve the link to find the key inside the root.
    signing.key =
        std::make_shared<trust::SecretKey>(trust::SecretKey::Load(fs::canonical(signing.keyFile)));
    signing.expires = Now() + 86400;
    const fs::path in = scratch_ / c.root;
    if (!c.refused) {
      PackagePublisher().Publish(Options("1.0", signing, in));
      EXPECT_TRUE(fs::exists(ManifestSigner::SignaturePath(Current(in))));
      continue;
    }
    EXPECT_THROW(PackagePublisher().Publish(Options("1.0", signing, in)), PublishRefusedException);
    // Publishing a package, publishing a node list and re-signing all refuse the same key.
    EXPECT_THROW(NodeListPublisher().Publish(in, "partner-7", {ParseNodeSpec("n1,h:1")}, signing),
                 PublishRefusedException);
    EXPECT_THROW(ManifestSigner(signing).ResignPublished(in, "partner-7", "", ""),
                 PublishRefusedException);
    EXPECT_FALSE(fs::exists(scratch_ / "served/manifests"));
    EXPECT_FALSE(fs::exists(scratch_ / "served/packages"));
    EXPECT_FALSE(fs::exists(scratch_ / "served/nodes"));
    // Not even the key's ledger is started.
    EXPECT_FALSE(fs::exists(SequenceLedger::PathFor(signing.keyFile)));
  }
}

TEST_F(SigningRulesTest, AnExpiryNotInTheFutureIsRefusedUnlessAllowed) {
  struct Case {
    int64_t fromNow;
    bool allowPast;
    bool accepted;
  };
  // An expiry must lie strictly after now: 0 and -1 seconds are refused like a day ago.
  // allowPastExpiry lets a past expiry through.
  const Case cases[] = {
      {-86400, false, false}, {-1, false, false},   {0, false, false},
      {3600, false, true},    {-86400, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fromNow) + (c.allowPast ? " allowed" : ""));
    SigningOptions signing = Signing();
    signing.expires = Now() + c.fromNow;
    signing.allowPastExpiry = c.allowPast;
    if (c.accepted) {
      EXPECT_NO_THROW(ManifestSigner{signing});
    } else {
      // The refusal already happens when the signer is built, and a publish with these options
      // creates no root at all.
      EXPECT_THROW(ManifestSigner{signing}, PublishRefusedException);
      EXPECT_THROW(PackagePublisher().Publish(Options("1.0", signing, root())),
                   PublishRefusedException);
      EXPECT_FALSE(fs::exists(root()));
    }
  }
}

TEST_F(SigningRulesTest, RenewalReSignsOnlyWhatExpiresWithinTheWindow) {
  constexpr int64_t kDay = 86400;
  const int64_t now = Now();
  const auto publishExpiring = [&](const std::string& version, int64_t expires,
                                   const std::string& key = "a") {
    SigningOptions signing = Signing(key);
    signing.expires = expires;
    signing.allowPastExpiry = true;
    PackagePublishOptions options = Options(version, signing, root());
    // Without a current manifest, each version keeps only its own explicit-version statement for
    // the renewal to find.
    options.writeCurrent = false;
    PackagePublisher().Publish(options);
  };
  // Whole seconds on both sides of the window's end, and an expired one.
  publishExpiring("due-at-the-edge", now + 7 * kDay);
  publishExpiring("just-after", now + 7 * kDay + 1);
  publishExpiring("expired", now - kDay);
  publishExpiring("far", now + 20 * kDay);
  publishExpiring("other-key", now + kDay, "b");
  {
    SigningOptions signing = Signing();
    signing.expires = now + 2 * kDay;
    // The node list expires in two days, so it is due too.
    NodeListPublisher().Publish(root(), "partner-7", {ParseNodeSpec("n1,h:1")}, signing);
  }
  const auto before = [&](const std::string& version) {
    return Read(PackagePublisher::ManifestPath(root(), "pkg-100", version));
  };
  const trust::Statement farBefore = before("far");
  const trust::Statement justAfterBefore = before("just-after");

  const ManifestSigner renewer(Signing("a", 30 * kDay));
  // The same now that set the expiries is passed in, so the one-second edge cases are exact.
  const RenewalReport report = renewer.RenewExpiring(root(), 7 * kDay, now);
  const auto sig = [&](const std::string& version) {
    return ManifestSigner::SignaturePath(
        PackagePublisher::ManifestPath(root(), "pkg-100", version));
  };
  const fs::path nodes =
      ManifestSigner::SignaturePath(NodeListPublisher::NodeListPath(root(), "partner-7"));
  std::vector<fs::path> renewed = report.renewed;
  // Sorted on both sides because the report's order is not part of what is checked.
  std::sort(renewed.begin(), renewed.end());
  std::vector<fs::path> expected = {sig("due-at-the-edge"), sig("expired"), nodes};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(renewed, expected);
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(report.skipped[0].first, sig("other-key"));
  EXPECT_TRUE(report.failed.empty());

  for (const std::string version : {"due-at-the-edge", "expired"}) {
    // before re-reads the signature file, so after renewal it answers the new statements.
    const trust::Statement s = before(version);
    // Renewed with the 30-day signer; the 29-day bound leaves room for time passing during the
    // test.
    EXPECT_GT(s.expires, now + 29 * kDay) << version;
    EXPECT_EQ(s.role, StatementRole::ExplicitVersion) << version;
    EXPECT_GT(s.sequence, farBefore.sequence) << version;  // new numbers above all earlier ones
  }
  // Statements outside the window are left unchanged, sequence included.
  EXPECT_EQ(before("far"), farBefore);
  EXPECT_EQ(before("just-after"), justAfterBefore);
  EXPECT_GT(Read(NodeListPublisher::NodeListPath(root(), "partner-7")).expires, now + 29 * kDay);

  // A renewal that would itself fall due within the window is refused.
  EXPECT_THROW(ManifestSigner(Signing("a", 7 * kDay)).RenewExpiring(root(), 7 * kDay, now),
               PublishRefusedException);
  // A statement moved beside another manifest is reported, not re-signed there.
  fs::copy_file(sig("expired"), sig("far"), fs::copy_options::overwrite_existing);
  const RenewalReport moved =
      ManifestSigner(Signing("a", 60 * kDay)).RenewExpiring(root(), 40 * kDay, now);
  bool reported = false;
  // The mismatched statement must appear among the skipped, whatever else the report holds.
  for (const auto& [path, reason] : moved.skipped) reported = reported || path == sig("far");
  EXPECT_TRUE(reported);
}

TEST_F(SigningRulesTest, PromoteMakesAnOlderVersionCurrentAtAHigherSequence) {
  PackagePublisher().Publish(Options("1.0"));
  PackagePublisher().Publish(Options("2.0"));
  // 1.0 signs at 1 and 2.0 at 2, making 2.0 current.
  ASSERT_EQ(Read(Current(root())).sequence, 2u);
  const std::string old =
      ScratchFolder::ReadFile(PackagePublisher::ManifestPath(root(), "pkg-100", "1.0"));

  const fs::path written =
      ManifestSigner(Signing()).PromoteVersion(root(), "partner-7", "pkg-100", "1.0");
  EXPECT_EQ(written, ManifestSigner::SignaturePath(Current(root())));
  EXPECT_EQ(ScratchFolder::ReadFile(Current(root())), old);
  // Verified with a's public key, unlike Read, so the new signature itself must hold.
  const trust::Statement s = trust::VerifySignedStatement(
      ScratchFolder::ReadFile(written), {trust::PublicKey::Load(scratch_ / "keys/a.pub")});
  EXPECT_EQ(s.role, StatementRole::CurrentVersion);
  EXPECT_EQ(s.versionId, "1.0");
  EXPECT_EQ(s.sequence, 3u);
  EXPECT_EQ(s.manifestSha256, trust::Sha256::Of(old));

  // What cannot be promoted leaves current.xml as it is.
  struct Case {
    const char* name;
    std::string partner;
    std::string version;
    std::optional<uint64_t> sequence;
  };
  const Case cases[] = {
      {"a version never published", "partner-7", "9.9", std::nullopt},
      {"another partner", "partner-8", "2.0", std::nullopt},
      {"a sequence already used", "partner-7", "2.0", 3},
  };
  // Each refusal leaves current.xml and its sequence 3 in place: a version never published, a
  // partner other than the publisher, or a sequence already used.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SigningOptions signing = Signing();
    signing.sequence = c.sequence;
    EXPECT_THROW(ManifestSigner(signing).PromoteVersion(root(), c.partner, "pkg-100", c.version),
                 PublishException);
    EXPECT_EQ(ScratchFolder::ReadFile(Current(root())), old);
    EXPECT_EQ(Read(Current(root())).sequence, 3u);
  }
}

}  // namespace
}  // namespace kiv::publish
