// Signing at publication and afterwards: the statements beside the manifests verify, bind the
// manifest's exact bytes and every chunk's SHA-256, number themselves upwards, and leave the
// manifests byte for byte as an unsigned publication writes them.
#include "kiv/publish/manifest_signer.h"

#include <gtest/gtest.h>

#include "file/scratch_folder.h"
#include "kiv/publish/node_list_publisher.h"
#include "kiv/publish/package_publisher.h"
#include "kiv/publish/publish_exception.h"
#include "kiv/trust/sha256.h"
#include "kiv/trust/statement_check.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::publish {
namespace {

namespace fs = std::filesystem;
using file::testing::ScratchFolder;
using trust::StatementRole;

constexpr int64_t kExpires = 1893456000;  // 2030-01-01T00:00:00Z

// Each test gets its own scratch folder and a freshly generated key. The source holds an 18-byte
// script and an empty file, published with 8-byte chunks.
class ManifestSignerTest : public ::testing::Test {
 protected:
  ManifestSignerTest() : key_(std::make_shared<trust::SecretKey>(trust::SecretKey::Generate())) {
    scratch_.WriteFile("src/run.sh", "#!/bin/sh\necho hi\n");  // 18 bytes: chunks 8, 8, 2
    scratch_.WriteFile("src/data/empty.bin", "");
  }

  fs::path root() const { return scratch_ / "root"; }

  // The expiry is fixed so tests can compare it exactly. The sequence is left at its default,
  // under which the tests see the signer number statements upwards from 1.
  SigningOptions Signing() const {
    SigningOptions signing;
    signing.key = key_;
    signing.expires = kExpires;
    return signing;
  }

  // With sign false, options.signing stays unset, which gives an unsigned publication to compare
  // against.
  PackagePublishOptions Options(const std::string& version, bool sign) const {
    PackagePublishOptions options;
    options.sourceFolder = scratch_ / "src";
    options.root = root();
    options.partnerId = "partner-7";
    options.packageId = "pkg-100";
    options.versionId = version;
    options.run = "run.sh";
    options.chunkSize = 8;
    if (sign) options.signing = Signing();
    return options;
  }

  // Verification uses only this test's public key, so a statement signed with any other key fails
  // here.
  trust::Statement Verified(const fs::path& manifest) const {
    return trust::VerifySignedStatement(
        ScratchFolder::ReadFile(ManifestSigner::SignaturePath(manifest)), {key_->Public()});
  }

  ScratchFolder scratch_;
  std::shared_ptr<const trust::SecretKey> key_;
};

// The same source is published twice, unsigned under "plain" and signed under root. This shows
// that signing adds statements beside the manifests without changing a single manifest byte.
TEST_F(ManifestSignerTest, PublishWritesVerifiableStatementsBesideUnchangedManifests) {
  PackagePublishOptions unsignedOptions = Options("1.0", false);
  unsignedOptions.root = scratch_ / "plain";
  const PublishedPackage plain = PackagePublisher().Publish(unsignedOptions);
  EXPECT_TRUE(plain.statements.empty());
  EXPECT_FALSE(fs::exists(ManifestSigner::SignaturePath(plain.manifestPath)));

  const PublishedPackage published = PackagePublisher().Publish(Options("1.0", true));
  const fs::path current = PackagePublisher::CurrentManifestPath(root(), "pkg-100");
  // The explicit version's statement comes first, then the current manifest's statement.
  EXPECT_EQ(published.statements,
            (std::vector<fs::path>{ManifestSigner::SignaturePath(published.manifestPath),
                                   ManifestSigner::SignaturePath(current)}));
  const std::string manifest = ScratchFolder::ReadFile(published.manifestPath);
  EXPECT_EQ(manifest, ScratchFolder::ReadFile(plain.manifestPath));
  EXPECT_EQ(ScratchFolder::ReadFile(current), manifest);

  const std::string source = ScratchFolder::ReadFile(scratch_ / "src/run.sh");
  for (const auto& [path, role] :
       {std::pair{published.manifestPath, StatementRole::ExplicitVersion},
        std::pair{current, StatementRole::CurrentVersion}}) {
    SCOPED_TRACE(path.string());
    const trust::Statement s = Verified(path);
    trust::StatementExpectation e;
    e.role = role;
    e.partnerId = "partner-7";
    e.packageId = "pkg-100";
    e.versionId = "1.0";
    e.manifestSha256 = trust::Sha256::Of(manifest);
    // A statement checked at the very second it expires is still accepted.
    e.now = kExpires;
    EXPECT_EQ(trust::StatementProblem(s, e), "");
    EXPECT_EQ(s.sequence, 1u);
    EXPECT_EQ(s.expires, kExpires);
    // run.sh has three chunks (8, 8 and 2 bytes) and the empty file has none.
    EXPECT_EQ(trust::ChunkDigestsProblem(s, {{"run.sh", 3}, {"data/empty.bin", 0}}), "");
    for (const auto& file : s.files) {
      if (file.path != "run.sh") continue;
      ASSERT_EQ(file.chunks.size(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        // Chunk i covers bytes i*8 onwards; for i = 2, substr returns only the 2 remaining bytes.
        EXPECT_EQ(file.chunks[i], trust::Sha256::Of(source.substr(i * 8, 8))) << "chunk " << i;
      }
    }
  }
}

// For one partner and package, sequence numbers keep rising across publications and re-signings;
// they are not counted per manifest.
TEST_F(ManifestSignerTest, SequenceGrowsWithEachPublicationAndResigning) {
  PackagePublisher().Publish(Options("1.0", true));
  PackagePublisher().Publish(Options("2.0", true));
  const fs::path current = PackagePublisher::CurrentManifestPath(root(), "pkg-100");
  EXPECT_EQ(Verified(current).sequence, 2u);
  EXPECT_EQ(Verified(current).versionId, "2.0");
  EXPECT_EQ(Verified(PackagePublisher::ManifestPath(root(), "pkg-100", "1.0")).sequence, 1u);

  // Another partner's statements in the same folder do not count.
  PackagePublishOptions other = Options("3.0", true);
  // This partner asks for sequence 40, and partner-7's next number below is still 3, so
  // partner-8's statements are left out of partner-7's numbering.
  other.partnerId = "partner-8";
  other.writeCurrent = false;
  other.signing->sequence = 40;
  PackagePublisher().Publish(other);

  const std::string manifest = ScratchFolder::ReadFile(current);
  SigningOptions expired = Signing();
  expired.expires = 1000000000;  // 2001: in the past, so tests can make an expired statement
  expired.allowPastExpiry = true;
  const fs::path written =
      ManifestSigner(expired).ResignPublished(root(), "partner-7", "pkg-100", "");
  EXPECT_EQ(written, ManifestSigner::SignaturePath(current));
  EXPECT_EQ(ScratchFolder::ReadFile(current), manifest);
  const trust::Statement s = Verified(current);
  // 3 follows partner-7's highest number so far, which was 2.
  EXPECT_EQ(s.sequence, 3u);
  EXPECT_EQ(s.expires, 1000000000);
  EXPECT_EQ(s.role, StatementRole::CurrentVersion);
  EXPECT_EQ(s.manifestSha256, trust::Sha256::Of(manifest));

  // An explicit version is re-signed as one, the current one stays as it was.
  ManifestSigner(Signing()).ResignPublished(root(), "partner-7", "pkg-100", "1.0");
  const trust::Statement v1 = Verified(PackagePublisher::ManifestPath(root(), "pkg-100", "1.0"));
  EXPECT_EQ(v1.role, StatementRole::ExplicitVersion);
  EXPECT_EQ(v1.versionId, "1.0");
  // 4 follows the highest number among this package's statements, even though the current
  // statement is a different manifest from version 1.0.
  EXPECT_EQ(v1.sequence, 4u);
  EXPECT_EQ(Verified(current).sequence, 3u);

  PackagePublishOptions noCurrent = Options("4.0", true);
  noCurrent.writeCurrent = false;
  // With writeCurrent false only the version statement is written, and the current statement still
  // names 2.0.
  EXPECT_EQ(PackagePublisher().Publish(noCurrent).statements.size(), 1u);
  EXPECT_EQ(Verified(current).versionId, "2.0");
}

// The package is published unsigned, then its published run.sh is changed. Re-signing must throw
// and must write no statement.
TEST_F(ManifestSignerTest, RefusesToVouchForFilesThatNoLongerMatchTheManifest) {
  PackagePublishOptions options = Options("1.0", false);
  PackagePublisher().Publish(options);
  const fs::path files = PackagePublisher::FilesFolder(root(), "partner-7", "pkg-100", "1.0");
  const fs::path statement =
      ManifestSigner::SignaturePath(PackagePublisher::CurrentManifestPath(root(), "pkg-100"));
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"one byte changed", "#!/bin/sh\necho hI\n"},
      {"one byte more", "#!/bin/sh\necho hi\n\n"},
      {"one byte less", "#!/bin/sh\necho hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // WriteFile takes a path relative to the scratch folder, hence lexically_relative.
    scratch_.WriteFile(files.lexically_relative(scratch_.Path()) / "run.sh", c.content);
    EXPECT_THROW(ManifestSigner(Signing()).ResignPublished(root(), "partner-7", "pkg-100", ""),
                 PublishException);
    // The refusal leaves no statement behind, not even a partial one.
    EXPECT_FALSE(fs::exists(statement));
  }
  fs::remove(files / "run.sh");
  // A deleted file is refused in the same way as a changed one.
  EXPECT_THROW(ManifestSigner(Signing()).ResignPublished(root(), "partner-7", "pkg-100", ""),
               PublishException);
  // The manifest names partner-7; signing it for another partner is refused.
  EXPECT_THROW(ManifestSigner(Signing()).ResignPublished(root(), "partner-8", "pkg-100", "1.0"),
               PublishException);
  // A version that was never published is refused too.
  EXPECT_THROW(ManifestSigner(Signing()).ResignPublished(root(), "partner-7", "pkg-100", "9.9"),
               PublishException);
}

// A node list gets a statement with the NodeList role, and manifestSha256 is the hash of the list
// file itself.
TEST_F(ManifestSignerTest, NodeListStatementAndAnUnreadableOldStatement) {
  const std::vector<NodeEntry> nodes = {ParseNodeSpec("n1,127.0.0.1:8080")};
  const fs::path list = NodeListPublisher().Publish(root(), "partner-7", nodes, Signing());
  const trust::Statement first = Verified(list);
  EXPECT_EQ(first.role, StatementRole::NodeList);
  EXPECT_EQ(first.partnerId, "partner-7");
  EXPECT_EQ(first.sequence, 1u);
  EXPECT_EQ(first.manifestSha256, trust::Sha256::Of(ScratchFolder::ReadFile(list)));
  NodeListPublisher().Publish(root(), "partner-7", nodes, Signing());
  EXPECT_EQ(Verified(list).sequence, 2u);

  // A garbled statement stops the numbering rather than restart it at 1; a given sequence
  // number goes past it.
  const fs::path sig = ManifestSigner::SignaturePath(list);
  scratch_.WriteFile(sig.lexically_relative(scratch_.Path()), "garbage\n");
  const std::string before = ScratchFolder::ReadFile(list);
  EXPECT_THROW(
      NodeListPublisher().Publish(root(), "partner-7", {ParseNodeSpec("n2,h:1")}, Signing()),
      PublishException);
  // The failed publication left the node list file unchanged.
  EXPECT_EQ(ScratchFolder::ReadFile(list), before);
  SigningOptions numbered = Signing();
  numbered.sequence = 7;
  NodeListPublisher().Publish(root(), "partner-7", nodes, numbered);
  // The garbled statement was replaced by one carrying the given number.
  EXPECT_EQ(Verified(list).sequence, 7u);
}

}  // namespace
}  // namespace kiv::publish
