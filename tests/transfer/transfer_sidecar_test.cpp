// The sidecar beside a stored record: what goes in comes back, a failed write leaves the old one
// whole, and a file that is there but is not a usable sidecar is refused with the reason, never
// taken for a missing one.
#include "kiv/transfer/transfer_sidecar.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "file/private_tmpfs.h"
#include "transfer_test_support.h"

namespace kiv::test {
namespace {

// Used both as the file name's stem and as the transferId the sidecar must hold; Read is given it
// to check that the file belongs to this transfer.
const char* const kId = "5d3a1f0eb6c24e8a9f1703c4d2e1a8b6";

// Reads the whole file as raw bytes, so the text before and after a failed write can be compared
// exactly; a missing file yields an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders first; binary mode writes the bytes as given, including the invalid
// UTF-8 case below.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives every option a non-default value, so a round trip that dropped or altered any member fails
// the equality check. One key ends in a line feed and the other does not, so control characters
// inside list members are also carried through.
TransferStartOptions SignedOptions() {
  TransferStartOptions options;
  options.trustedKeys = {"kiv-ed25519 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n",
                         "kiv-ed25519 Nq5xG/T2nbrlDJCnCnBPvpMCGkF4iAa0oZ3AobQ2Bmc="};
  options.manifestHost = "https://127.0.0.1:18087";
  // A quote, a backslash, a slash, a line feed and letters beyond U+00FF.
  options.caFile = "/etc/ca \"d\\\"/x\n\xC3\xA9\xE2\x82\xAC.pem";
  options.geolocationUrl = "http://127.0.0.1:18084/geo-location";
  options.analyticsTransfersUrl = "http://127.0.0.1:18085/t";
  options.analyticsEventsUrl = "http://127.0.0.1:18086/e";
  options.versionId = "?";
  // The non-default value, so the flag's set form is written and read back.
  options.syncFiles = true;
  return options;
}

TEST(TransferSidecarTest, WhatIsWrittenReadsBack) {
  ScratchFolder scratch;
  const fs::path path = TransferSidecar::PathOf(scratch.Path() / "records", kId);
  EXPECT_EQ(path, scratch.Path() / "records" / (std::string(kId) + ".sidecar"));
  // A missing sidecar reads as nullopt rather than throwing; the later test relies on this
  // difference from a file that is present but unusable.
  EXPECT_FALSE(TransferSidecar::Read(path, kId).has_value());

  TransferStartOptions unsignedOptions;
  unsignedOptions.versionId = "2.0";
  TransferProgressNote waiting;
  waiting.state = TransferState::Transferring;
  waiting.error = TransferError::NetworkError;
  waiting.retryable = true;
  // The largest uint64 value (2^64 − 1), well above totalBytes of 1, so reading must keep the full
  // 64-bit range and must not check the two counts against each other.
  waiting.verifiedBytes = 18446744073709551615ull;
  waiting.totalBytes = 1;
  waiting.notedAt = 1767225600;
  struct Case {
    const char* name;
    std::optional<TransferStartOptions> options;
    std::optional<TransferProgressNote> progress;
  };
  // The cases cover options only, progress only, and a default progress note without options. Each
  // Write goes to the same path and replaces the previous case's sidecar.
  const Case kCases[] = {
      {"signed, no progress yet", SignedOptions(), std::nullopt},
      {"no keys, with progress", unsignedOptions, waiting},
      {"a record kept before the options were", std::nullopt, TransferProgressNote{}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TransferSidecar sidecar;
    sidecar.transferId = kId;
    sidecar.options = c.options;
    sidecar.progress = c.progress;
    TransferSidecar::Write(path, sidecar);
    const std::optional<TransferSidecar> read = TransferSidecar::Read(path, kId);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->transferId, kId);
    EXPECT_EQ(read->options, c.options);
    EXPECT_EQ(read->progress, c.progress);
  }
  // Only the sidecar is left in the folder: no temporary file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{path.filename().string()});
  // A writer that died before its rename left its temporary file; it goes with the sidecar,
  // and another transfer's sidecar stays.
  const fs::path leftover = path.parent_path() / ("." + path.filename().string() + ".7-0.tmp");
  // Both files hold just "{", so Remove has to decide by file name, not by content.
  WriteText(leftover, "{");
  const fs::path other = TransferSidecar::PathOf(path.parent_path(), "other");
  WriteText(other, "{");
  std::string failure;
  EXPECT_TRUE(TransferSidecar::Remove(path, &failure)) << failure;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(other));
  fs::remove(other);
  EXPECT_TRUE(TransferSidecar::Remove(path, &failure)) << "none is there: nothing to fail";
}

// The progress goes in beside the options and leaves them as they are.
TEST(TransferSidecarTest, NotingProgressKeepsTheOptions) {
  ScratchFolder scratch;
  // NoteProgress must read the existing sidecar, replace only its progress and write it back.
  const fs::path path = TransferSidecar::PathOf(scratch.Path(), kId);
  TransferSidecar sidecar;
  sidecar.transferId = kId;
  sidecar.options = SignedOptions();
  TransferSidecar::Write(path, sidecar);
  TransferProgressNote note;
  note.verifiedBytes = 5;
  note.totalBytes = 10;
  TransferSidecar::NoteProgress(path, kId, note);
  const auto read = TransferSidecar::Read(path, kId);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->options, SignedOptions());
  EXPECT_EQ(read->progress, note);
}

// A write that fails half-way (a full disk) leaves the sidecar that was there, whole, and no
// temporary file.
TEST(TransferSidecarTest, AFailedWriteLeavesTheOldSidecar) {
  ScratchFolder scratch;
  const fs::path mount = scratch.Path() / "full";
  fs::create_directories(mount);
  // Runs the lambda on an 8 KiB private tmpfs mounted at mount. An empty returned text means the
  // check passed; any other text names the failure and comes back in outcome.message. The outcome
  // is Skipped where such a mount cannot be made.
  const auto outcome = file::testing::RunWithPrivateTmpfs(mount, "size=8k", [&]() -> std::string {
    const fs::path path = TransferSidecar::PathOf(mount / "records", kId);
    TransferSidecar old;
    old.transferId = kId;
    old.options = SignedOptions();
    TransferSidecar::Write(path, old);
    const std::string oldText = ReadText(path);
    {
      std::ofstream filler(mount / "filler", std::ios::binary);
      const std::string block(1024, 'x');
      // Writes up to 64 blocks of 1 KiB, far beyond 8 KiB, stopping at the first failed write.
      // Flushing each block makes the failure show up inside the loop, which leaves the file
      // system full.
      for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
    }
    TransferSidecar larger = old;
    // One hundred copies of the first key make the new text much larger than the old, so it cannot
    // fit in the space that is left.
    larger.options->trustedKeys.assign(100, old.options->trustedKeys[0]);
    try {
      TransferSidecar::Write(path, larger);
      return "a write to a full disk succeeded";
    } catch (const TransferSidecarException& e) {
      if (std::string(e.what()).find(path.string()) == std::string::npos) {
        return std::string("the failure does not name the sidecar: ") + e.what();
      }
    }
    if (ReadText(path) != oldText) return "the old sidecar was changed";
    // Only the sidecar may remain in the folder; a temporary file left by the failed write would
    // be reported here.
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
      if (entry.path() != path) return "left behind: " + entry.path().filename().string();
    }
    return "";
  });
  if (outcome.kind == file::testing::ChildOutcome::Skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.kind, file::testing::ChildOutcome::Passed) << outcome.message;
}

// Each is refused by Read with the file's path and the reason, and NoteProgress leaves it as it
// is rather than replace it by a sidecar without options.
TEST(TransferSidecarTest, AnUnusableSidecarIsRefusedWithTheReason) {
  const std::string id = kId;
  // A format-1 head for this transfer without its closing brace. Each case appends members and
  // closes the object, and "cut short" uses the head on its own.
  const std::string head = R"({"format":"1","transferId":")" + id + "\"";
  // Every option member except trustedKeys, with each value, flags included, written as a JSON
  // string.
  const std::string options =
      R"("manifestHost":"h","caFile":"","geolocationUrl":"g","analyticsTransfersUrl":"",)"
      R"("analyticsEventsUrl":"","versionId":"?","syncFiles":"0")";
  const std::string progress =
      R"("error":"0","retryable":"0","verifiedBytes":"1","totalBytes":"2")";
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  // The "options without the host" and "sync not a flag" cases give trustedKeys as "", which
  // passes as a key list where "k" does not, so the member they report is the next one.
  const Case kCases[] = {
      {"empty", "", "it is not JSON"},
      {"cut short", head, "it is not JSON"},
      {"not UTF-8", head + ",\"x\":\"\xFF\"}", "it is not JSON"},
      {"an array", R"(["format","1"])", "it is not a JSON object"},
      {"no format", R"({"transferId":")" + id + "\"}",
       "there is no member \"format\" in the sidecar"},
      {"a later format", R"({"format":"2","transferId":")" + id + "\"}",
       "format \"2\" is not one this program reads"},
      {"another transfer's", R"({"format":"1","transferId":"0123"})",
       "belongs to transfer \"0123\""},
      {"options without keys", head + R"(,"options":{)" + options + "}}",
       "there is no member \"trustedKeys\" in the options"},
      {"keys not a list", head + R"(,"options":{"trustedKeys":"k",)" + options + "}}",
       "\"trustedKeys\" in the options is not a list"},
      {"keys not texts", head + R"(,"options":{"trustedKeys":[{"a":"b"}],)" + options + "}}",
       "\"trustedKeys\" in the options is not a list of texts"},
      {"an empty key", head + R"(,"options":{"trustedKeys":[""],)" + options + "}}",
       "\"trustedKeys\" in the options is not a list of texts"},
      {"options without the host", head + R"(,"options":{"trustedKeys":"","caFile":""}})",
       "there is no member \"manifestHost\" in the options"},
      {"options not an object", head + R"(,"options":"x"})",
       "the member \"options\" is not an object"},
      {"sync not a flag",
       head + R"(,"options":{"trustedKeys":"",)" +
           std::string(options).replace(options.find("\"syncFiles\":\"0\""), 15,
                                        "\"syncFiles\":\"yes\"") +
           "}}",
       "\"syncFiles\" in the options is neither 0 nor 1"},
      {"a state out of range", head + R"(,"progress":{"state":"9",)" + progress + "}}",
       "\"state\" in the progress is not a number from 0 to 8"},
      {"negative bytes",
       head + R"(,"progress":{"state":"6","error":"0","retryable":"0","verifiedBytes":"-1",)"
              R"("totalBytes":"2"}})",
       "\"verifiedBytes\" in the progress is not a number"},
      {"a time that is no number", head + R"(,"progress":{"state":"6",)" + progress +
                                       R"(,"notedAt":"today"}})",
       "\"notedAt\" in the progress is not a number"},
      {"too large", head + R"(,"x":")" + std::string(70000, 'a') + "\"}",
       "holds more than 65536 bytes"},
  };
  ScratchFolder scratch;
  const fs::path path = TransferSidecar::PathOf(scratch.Path(), id);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteText(path, c.text);
    try {
      TransferSidecar::Read(path, id);
      ADD_FAILURE() << "read";
    } catch (const TransferSidecarException& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(path.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
    // NoteProgress must refuse the same file instead of replacing it with a sidecar without
    // options; the next line checks that the bytes are untouched.
    EXPECT_THROW(TransferSidecar::NoteProgress(path, id, TransferProgressNote{}),
                 TransferSidecarException);
    EXPECT_EQ(ReadText(path), c.text);
  }
  // The same members in another order, with one this program does not know, are fine.
  WriteText(path, R"({"progress":{"totalBytes":"2","verifiedBytes":"1","retryable":"0",)"
                  R"("error":"0","state":"6"},"later":"x","transferId":")" +
                      id + R"(","format":"1"})");
  // Read accepts the members in any order and ignores the unknown "later" member; with no
  // "options" member, options stays empty.
  const auto read = TransferSidecar::Read(path, id);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->options.has_value());
  ASSERT_TRUE(read->progress.has_value());
  EXPECT_EQ(read->progress->totalBytes, 2u);
  // A note from before the time was kept.
  EXPECT_EQ(read->progress->notedAt, 0);
}

}  // namespace
}  // namespace kiv::test
