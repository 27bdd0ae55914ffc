// The copy check on a small package: what it finds in a copy (every bad file, every bad chunk's
// bytes), how it ends when the manifest cannot be used or fetched, its progress and cancel, and
// the statement of a signed package checked from the host and beside a local manifest.
#include "kiv/pipeline/copy_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file/scratch_folder.h"
#include "kiv/file/crc32.h"
#include "kiv/settings/engine_settings.h"
#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/posix/file_sequence_state.h"
#include "kiv/trust/sha256.h"
#include "kiv/trust/signed_statement.h"
#include "support/test_node_server.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kChunk = 16;

struct PackageFile {
  std::string path;
  std::string bytes;
};

// Four files: 7 chunks (the last one short), 3 chunks in a sub-folder, none, and 4 whole chunks.
const std::vector<PackageFile>& Files() {
  static const std::vector<PackageFile> files = [] {
    std::vector<PackageFile> made = {
        {"a.bin", ""}, {"sub/b.bin", ""}, {"empty.txt", ""}, {"c.bin", ""}};
    const size_t sizes[] = {100, 40, 0, 64};
    for (size_t i = 0; i < made.size(); ++i) {
      for (size_t at = 0; at < sizes[i]; ++at) {
        made[i].bytes.push_back(static_cast<char>('A' + (at * 7 + i * 13) % 26));
      }
    }
    return made;
  }();
  return files;
}

uint64_t TotalBytes() {
  uint64_t total = 0;
  for (const auto& file : Files()) total += file.bytes.size();
  return total;
}

std::string Hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string ManifestXml(const std::string& version = "2.0") {
  std::string xml = "<package id=\"pkg-1\" name=\"Demo\" partnerId=\"partner-7\" versionId=\"" +
                    version + "\" isActive=\"true\"><files>";
  for (const auto& file : Files()) {
    std::string checksums;
    for (size_t at = 0; at < file.bytes.size(); at += kChunk) {
      const std::string chunk = file.bytes.substr(at, kChunk);
      checksums += Hex8(file::Crc32(chunk.data(), chunk.size()));
    }
    xml += "<file path=\"" + file.path + "\" chunksize=\"" + std::to_string(kChunk) + "\" size=\"" +
           std::to_string(file.bytes.size()) + "\" checksums=\"" + checksums + "\"/>";
  }
  return xml + "</files></package>";
}

// The statement of the current version's manifest, every chunk's SHA-256 from the bytes.
trust::Statement StatementOf(const std::string& manifest) {
  trust::Statement statement;
  statement.role = trust::StatementRole::CurrentVersion;
  statement.partnerId = "partner-7";
  statement.packageId = "pkg-1";
  statement.versionId = "2.0";
  statement.sequence = 5;
  statement.expires = static_cast<int64_t>(std::time(nullptr)) + 3600;
  statement.manifestSha256 = trust::Sha256::Of(manifest);
  for (const auto& file : Files()) {
    trust::FileDigests digests;
    digests.path = file.path;
    for (size_t at = 0; at < file.bytes.size(); at += kChunk) {
      digests.chunks.push_back(trust::Sha256::Of(file.bytes.substr(at, kChunk)));
    }
    statement.files.push_back(std::move(digests));
  }
  return statement;
}

void FlipByte(const fs::path& path, uint64_t at) {
  std::string bytes = file::testing::ScratchFolder::ReadFile(path);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class CopyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    copy_ = scratch_ / "copy";
    WriteCopy();
    manifest_ = scratch_.WriteFile("current.xml", ManifestXml());
    settings_.manifestConnectTimeout = 2;
    settings_.manifestTimeout = 5;
    settings_.sequenceStateFolder = (scratch_ / "state").string();
  }

  void WriteCopy() {
    fs::remove_all(copy_);
    fs::create_directories(copy_);
    for (const auto& file : Files()) scratch_.WriteFile(fs::path("copy") / file.path, file.bytes);
  }

  CopyCheckRequest Request(bool local = true) const {
    CopyCheckRequest request;
    request.partnerId = "partner-7";
    request.packageId = "pkg-1";
    request.destination = copy_.string();
    if (local) request.manifestFile = manifest_.string();
    return request;
  }

  file::testing::ScratchFolder scratch_;
  fs::path copy_;
  fs::path manifest_;
  EngineSettings settings_;
};

// Each case spoils the copy in its own way; the check looks at every file and reports every one
// that is not intact, with its bad chunks' bytes when chunks are asked for.
TEST_F(CopyCheckTest, FindsEveryFileThatIsNotIntact) {
  using Ranges = std::vector<CopyByteRange>;
  struct Expected {
    std::string path;
    CopyFileProblem problem;
    uint64_t actualSize;
    uint64_t badChunkCount;
    Ranges badChunks;
  };
  struct Case {
    const char* name;
    bool chunks;
    std::function<void(const fs::path& copy)> spoil;
    std::vector<Expected> expected;
    uint64_t damaged;
    uint64_t missing;
    uint64_t bytesChecked;
  };
  const uint64_t all = TotalBytes();
  // clang-format off
  const std::vector<Case> cases = {
      {"intact", true, [](const fs::path&) {}, {}, 0, 0, all},
      {"one file damaged, chunks not asked", false,
       [](const fs::path& copy) { FlipByte(copy / "a.bin", 20); },
       {{"a.bin", CopyFileProblem::Damaged, 100, 1, {}}}, 1, 0, all},
      {"three files damaged, every bad chunk listed", true,
       [](const fs::path& copy) {
         FlipByte(copy / "a.bin", 0);
         FlipByte(copy / "a.bin", 99);
         FlipByte(copy / "sub/b.bin", 33);
         FlipByte(copy / "c.bin", 16);
         FlipByte(copy / "c.bin", 31);
       },
       {{"a.bin", CopyFileProblem::Damaged, 100, 2, Ranges{{0, 16}, {96, 100}}},
        {"sub/b.bin", CopyFileProblem::Damaged, 40, 1, Ranges{{32, 40}}},
        {"c.bin", CopyFileProblem::Damaged, 64, 1, Ranges{{16, 32}}}},
       3, 0, all},
      {"a missing file", true, [](const fs::path& copy) { fs::remove(copy / "sub/b.bin"); },
       {{"sub/b.bin", CopyFileProblem::Missing, 0, 0, {}}}, 0, 1, all - 40},
      {"a missing folder on the way", true,
       [](const fs::path& copy) { fs::remove_all(copy / "sub"); },
       {{"sub/b.bin", CopyFileProblem::Missing, 0, 0, {}}}, 0, 1, all - 40},
      {"a folder in a file's place", true,
       [](const fs::path& copy) {
         fs::remove(copy / "c.bin");
         fs::create_directory(copy / "c.bin");
       },
       {{"c.bin", CopyFileProblem::Folder, 0, 0, {}}}, 0, 1, all - 64},
      {"a link in a file's place", true,
       [](const fs::path& copy) {
         fs::rename(copy / "c.bin", copy / "real.bin");
         fs::create_symlink("real.bin", copy / "c.bin");
       },
       {{"c.bin", CopyFileProblem::NotRegularFile, 0, 0, {}}}, 0, 1, all - 64},
      {"a short file: the chunks it does not reach whole are bad", true,
       [](const fs::path& copy) { fs::resize_file(copy / "a.bin", 90); },
       {{"a.bin", CopyFileProblem::WrongSize, 90, 2, Ranges{{80, 96}, {96, 100}}}}, 1, 0,
       all - 20},
      {"a long file: every chunk matches, the size does not", true,
       [](const fs::path& copy) { std::ofstream(copy / "c.bin", std::ios::app) << "extra"; },
       {{"c.bin", CopyFileProblem::WrongSize, 69, 0, {}}}, 1, 0, all},
      {"an empty file that is not empty", true,
       [](const fs::path& copy) { std::ofstream(copy / "empty.txt") << "x"; },
       {{"empty.txt", CopyFileProblem::WrongSize, 1, 0, {}}}, 1, 0, all},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteCopy();
    c.spoil(copy_);
    const std::string spoiled = file::testing::ScratchFolder::ReadFile(copy_ / "a.bin");
    CopyCheckRequest request = Request();
    request.chunks = c.chunks;
    const CopyCheckResult result = CheckCopy(settings_, request);
    EXPECT_EQ(result.outcome,
              c.expected.empty() ? CopyCheckOutcome::Intact : CopyCheckOutcome::Damaged)
        << result.reason;
    EXPECT_EQ(result.versionId, "2.0");
    ASSERT_EQ(result.findings.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const CopyFileFinding& found = result.findings[i];
      const Expected& want = c.expected[i];
      SCOPED_TRACE(want.path);
      EXPECT_EQ(found.path, want.path);
      EXPECT_EQ(found.problem, want.problem);
      if (want.problem == CopyFileProblem::WrongSize || want.problem == CopyFileProblem::Damaged) {
        EXPECT_EQ(found.actualSize, want.actualSize);
      }
      EXPECT_EQ(found.badChunkCount, want.badChunkCount);
      EXPECT_EQ(found.badChunks, want.badChunks);
    }
    const CopyCheckSummary& s = result.summary;
    EXPECT_EQ(s.filesChecked, Files().size());
    EXPECT_EQ(s.intact, Files().size() - c.damaged - c.missing);
    EXPECT_EQ(s.damaged, c.damaged);
    EXPECT_EQ(s.missing, c.missing);
    EXPECT_EQ(s.bytesChecked, c.bytesChecked);
    EXPECT_EQ(s.totalBytes, all);
    if (!c.expected.empty()) {
      EXPECT_EQ(result.reason, "4 files checked: " + std::to_string(c.damaged) + " damaged, " +
                                   std::to_string(c.missing) + " missing");
    }
    // The check only reads: what it found stays as it was.
    EXPECT_EQ(file::testing::ScratchFolder::ReadFile(copy_ / "a.bin"), spoiled);
  }
}

// A destination that is not there holds none of the files; the reason names it.
TEST_F(CopyCheckTest, AMissingDestinationHasEveryFileMissing) {
  fs::remove_all(copy_);
  const CopyCheckResult result = CheckCopy(settings_, Request());
  EXPECT_EQ(result.outcome, CopyCheckOutcome::Damaged);
  EXPECT_EQ(result.summary.missing, Files().size());
  EXPECT_EQ(result.summary.bytesChecked, 0u);
  EXPECT_NE(result.reason.find(copy_.string()), std::string::npos) << result.reason;
}

// A local manifest that cannot be used refuses the check before any file is read.
TEST_F(CopyCheckTest, AnUnusableLocalManifestIsRefused) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file at all
    std::string version;  // the version asked for
    const char* reason;   // a part of the reason
  };
  const Case kCases[] = {
      {"malformed", "<package id=\"pkg-1\"><files>", Unspecified,
       "is not a package manifest that can be read"},
      {"not a package", "<nodes/>", Unspecified, "is not a package manifest that can be read"},
      {"missing", "", Unspecified, "cannot be read"},
      {"another package", ManifestXml().replace(ManifestXml().find("pkg-1"), 5, "pkg-2"),
       Unspecified, "is of package `pkg-2`, not of package `pkg-1`"},
      {"another version than asked for", ManifestXml("3.0"), "2.0",
       "is of version `3.0`, not of version `2.0` of package `pkg-1`"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(manifest_);
    if (!c.content.empty()) scratch_.WriteFile("current.xml", c.content);
    CopyCheckRequest request = Request();
    request.versionId = c.version;
    int progressCalls = 0;
    request.progress = [&progressCalls](uint64_t, uint64_t) { ++progressCalls; };
    const CopyCheckResult result = CheckCopy(settings_, request);
    EXPECT_EQ(result.outcome, CopyCheckOutcome::Refused);
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(result.findings.empty());
  }
}

// Progress climbs to the total; a cancel set during the check ends it before the last file.
TEST_F(CopyCheckTest, ProgressReachesTheTotalAndCancelEndsTheCheck) {
  FlipByte(copy_ / "c.bin", 0);
  std::vector<uint64_t> seen;
  CopyCheckRequest request = Request();
  request.progress = [&seen](uint64_t checked, uint64_t total) {
    EXPECT_EQ(total, TotalBytes());
    if (!seen.empty()) {
      EXPECT_GE(checked, seen.back());
    }
    seen.push_back(checked);
  };
  ASSERT_EQ(CheckCopy(settings_, request).outcome, CopyCheckOutcome::Damaged);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0u);
  EXPECT_EQ(seen.back(), TotalBytes());
  // One call per chunk read at least.
  EXPECT_GE(seen.size(), 14u);

  std::atomic<bool> cancel{false};
  request.cancel = &cancel;
  request.progress = [&cancel](uint64_t checked, uint64_t) {
    if (checked >= 2 * kChunk) cancel = true;
  };
  const CopyCheckResult cancelled = CheckCopy(settings_, request);
  EXPECT_EQ(cancelled.outcome, CopyCheckOutcome::Cancelled);
  EXPECT_EQ(cancelled.summary.bytesChecked, 2 * kChunk);
  // The damaged file comes last: it was never reached.
  EXPECT_TRUE(cancelled.findings.empty());
}

class CopyCheckHostTest : public CopyCheckTest {
 protected:
  void SetUp() override {
    CopyCheckTest::SetUp();
    server_.AddFile("/manifests/pkg-1/current.xml", ManifestXml());
    server_.AddFile("/manifests/pkg-1/2.0.xml", ManifestXml());
    server_.Start();
    settings_.manifestHost = server_.Host();
  }
  void TearDown() override { server_.Stop(); }

  std::vector<std::string> RequestedPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.Requests()) paths.push_back(request.path);
    return paths;
  }

  test::TestNodeServer server_;
};

// One request fetches the manifest; a host that is down or has no such manifest is unreachable,
// and nothing of the copy is read then.
TEST_F(CopyCheckHostTest, FetchesTheManifestOnceOrIsUnreachable) {
  // A port nothing listens on: a server started and stopped again.
  test::TestNodeServer gone;
  gone.Start();
  const std::string goneHost = gone.Host();
  gone.Stop();
  struct Case {
    const char* name;
    std::string host;
    std::string version;
    int status;  // 0: answer normally
    CopyCheckOutcome outcome;
    std::vector<std::string> requested;
    const char* reason;  // a part of the reason
  };
  const std::vector<Case> cases = {
      {"current version",
       "",
       Unspecified,
       0,
       CopyCheckOutcome::Intact,
       {"/manifests/pkg-1/current.xml"},
       ""},
      {"explicit version",
       "",
       "2.0",
       0,
       CopyCheckOutcome::Intact,
       {"/manifests/pkg-1/2.0.xml"},
       ""},
      {"manifest not found",
       "",
       "9.9",
       0,
       CopyCheckOutcome::Unreachable,
       {"/manifests/pkg-1/9.9.xml"},
       "version `9.9` of package `pkg-1` was not found"},
      {"server error",
       "",
       Unspecified,
       503,
       CopyCheckOutcome::Unreachable,
       {"/manifests/pkg-1/current.xml"},
       "did not deliver package `pkg-1`"},
      {"server down",
       goneHost,
       Unspecified,
       0,
       CopyCheckOutcome::Unreachable,
       {},
       "did not deliver package `pkg-1`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    server_.ClearFaults();
    if (c.status) {
      test::Fault fault;
      fault.status = c.status;
      server_.SetFault("*", fault);
    }
    settings_.manifestHost = c.host.empty() ? server_.Host() : c.host;
    CopyCheckRequest request = Request(false);
    request.versionId = c.version;
    const CopyCheckResult result = CheckCopy(settings_, request);
    EXPECT_EQ(result.outcome, c.outcome) << result.reason;
    EXPECT_EQ(RequestedPaths(), c.requested);
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    if (c.outcome == CopyCheckOutcome::Unreachable) {
      EXPECT_EQ(result.summary.filesChecked, 0u);
    } else {
      EXPECT_EQ(result.summary.intact, Files().size());
    }
  }
}

// A cancel set while the host does not answer aborts the fetch in flight.
TEST_F(CopyCheckHostTest, CancelAbortsAFetchThatHangs) {
  // Longer than the fetch budget: a fetch that the cancel did not abort ends with the budget,
  // unreachable, not cancelled.
  test::Fault stall;
  stall.stall = std::chrono::minutes(10);
  server_.SetFault("*", stall);
  settings_.manifestTimeout = 900;
  std::atomic<bool> cancel{false};
  CopyCheckRequest request = Request(false);
  request.cancel = &cancel;
  std::thread canceller([this, &cancel] {
    server_.WaitForRequests(1, std::chrono::seconds(30));
    cancel = true;
  });
  const CopyCheckResult result = CheckCopy(settings_, request);
  canceller.join();
  EXPECT_EQ(result.outcome, CopyCheckOutcome::Cancelled) << result.reason;
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// With a trusted key the manifest is used only with a statement that verifies and binds it, from
// the host as from beside a local manifest; its chunk digests judge the copy too.
TEST_F(CopyCheckHostTest, SignedManifestNeedsItsStatement) {
  const trust::SecretKey key = trust::SecretKey::Generate();
  const trust::SecretKey stranger = trust::SecretKey::Generate();
  settings_.trustedKeys = {key.Public().ToLine()};
  const std::string manifest = ManifestXml();
  const std::string good = trust::SignStatement(StatementOf(manifest), key);
  std::string tampered = good;
  tampered.replace(tampered.find("sequence 5"), 10, "sequence 6");
  trust::Statement wrongDigest = StatementOf(manifest);
  // A chunk whose CRC-32 the copy matches but whose signed SHA-256 it does not.
  wrongDigest.files[0].chunks[3] = trust::Sha256::Of("not these bytes");
  struct Case {
    const char* name;
    std::string statement;  // empty: none published
    CopyCheckOutcome outcome;
    const char* reason;  // a part of the reason
  };
  const std::vector<Case> cases = {
      {"good", good, CopyCheckOutcome::Intact, ""},
      {"tampered", tampered, CopyCheckOutcome::Refused,
       "the signed statement of package `pkg-1` is refused"},
      {"signed by an untrusted key", trust::SignStatement(StatementOf(manifest), stranger),
       CopyCheckOutcome::Refused, "the signed statement of package `pkg-1` is refused"},
      {"none", "", CopyCheckOutcome::Refused, "package `pkg-1` has no signed statement"},
      {"of another manifest", trust::SignStatement(StatementOf(manifest + " "), key),
       CopyCheckOutcome::Refused, "does not match its manifest"},
      {"a chunk's digest differs", trust::SignStatement(wrongDigest, key),
       CopyCheckOutcome::Damaged, "4 files checked: 1 damaged, 0 missing"},
  };
  for (const bool local : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(local ? "local: " : "host: ") + c.name);
      server_.ClearRequests();
      fs::remove(scratch_ / "current.xml.sig");
      server_.AddFile("/manifests/pkg-1/current.xml.sig", c.statement);
      if (c.statement.empty()) {
        test::Fault missing;
        missing.status = 404;
        server_.SetFault("/manifests/pkg-1/current.xml.sig", missing);
      } else {
        server_.ClearFaults();
        if (local) scratch_.WriteFile("current.xml.sig", c.statement);
      }
      CopyCheckRequest request = Request(local);
      request.chunks = true;
      const CopyCheckResult result = CheckCopy(settings_, request);
      EXPECT_EQ(result.outcome, c.outcome) << result.reason;
      EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
      if (c.outcome == CopyCheckOutcome::Damaged) {
        ASSERT_EQ(result.findings.size(), 1u);
        EXPECT_EQ(result.findings[0].path, "a.bin");
        EXPECT_EQ(result.findings[0].badChunks, (std::vector<CopyByteRange>{{48, 64}}));
      }
      if (local) {
        EXPECT_TRUE(RequestedPaths().empty());
      } else {
        // The manifest, the partner's key statement (none published here), the statement.
        EXPECT_EQ(RequestedPaths(),
                  (std::vector<std::string>{"/manifests/pkg-1/current.xml", "/keys/partner-7.keys",
                                            "/manifests/pkg-1/current.xml.sig"}));
      }
    }
  }
  // From the host the current version's sequence is kept as accepted, as a download keeps it:
  // an older statement is refused afterwards, from the host and beside a local manifest alike.
  trust::Statement older = StatementOf(manifest);
  older.sequence = 4;
  const std::string olderText = trust::SignStatement(older, key);
  server_.AddFile("/manifests/pkg-1/current.xml.sig", olderText);
  scratch_.WriteFile("current.xml.sig", olderText);
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "older, local" : "older, host");
    const CopyCheckResult result = CheckCopy(settings_, Request(local));
    EXPECT_EQ(result.outcome, CopyCheckOutcome::Refused);
    EXPECT_NE(result.reason.find("goes back to sequence 4"), std::string::npos) << result.reason;
  }
}

}  // namespace
}  // namespace kiv
