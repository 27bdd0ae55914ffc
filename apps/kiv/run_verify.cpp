// kiv verify: a downloaded copy checked against its package manifest alone, every damaged or
// missing file reported, with an exit status that tells a damaged copy from an unreachable
// server.
#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "client.h"
#include "commands.h"
#include "interrupt_watch.h"
#include "kiv/pipeline/copy_check.h"
#include "kiv/transfer/transfer_status.h"
#include "progress_line.h"
#include "transfer_steps.h"

namespace kiv::cli {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives the fixed problem names used in the JSON "problem" field, with "?" for a value outside the
// listed ones.
const char* ProblemName(CopyFileProblem problem) {
  switch (problem) {
    case CopyFileProblem::Missing:
      return "Missing";
    case CopyFileProblem::Folder:
      return "Folder";
    case CopyFileProblem::NotRegularFile:
      return "NotRegularFile";
    case CopyFileProblem::WrongSize:
      return "WrongSize";
    case CopyFileProblem::Damaged:
      return "Damaged";
    case CopyFileProblem::Unreadable:
      return "Unreadable";
  }
  return "?";
}

// "missing", "has 12 bytes instead of 4096", "2 chunks do not match".
std::string Describe(const CopyFileFinding& f) {
  switch (f.problem) {
    case CopyFileProblem::Missing:
      return "missing";
    case CopyFileProblem::Folder:
      return "a folder stands where the file belongs";
    case CopyFileProblem::NotRegularFile:
      return "not a regular file (a link or a special file stands there)";
    case CopyFileProblem::WrongSize:
      return "has " + Count(f.actualSize, "byte", "bytes") + " instead of " +
             std::to_string(f.expectedSize);
    case CopyFileProblem::Damaged:
      return f.badChunkCount == 1 ? std::string("1 chunk does not match")
                                  : std::to_string(f.badChunkCount) + " chunks do not match";
    case CopyFileProblem::Unreadable:
      return "cannot be read: " + f.detail;
  }
  return "?";
}

// Lists the ranges as begin-end in stored order, comma-separated. For example, two ranges give
// "0-1023, 4096-8191".
std::string Ranges(const std::vector<CopyByteRange>& ranges) {
  std::string text;
  for (const CopyByteRange& r : ranges) {
    if (!text.empty()) text += ", ";
    text += std::to_string(r.begin) + "-" + std::to_string(r.end);
  }
  return text;
}

// Gives the same ranges as a JSON array of {"begin","end"} objects.
std::string RangesJson(const std::vector<CopyByteRange>& ranges) {
  std::vector<std::string> objects;
  for (const CopyByteRange& r : ranges) {
    objects.push_back("{\"begin\":" + std::to_string(r.begin) + ",\"end\":" +
                      std::to_string(r.end) + "}");
  }
  return JsonArray(objects);
}

}  // namespace

// Prepares the trust state, then locks the destination without creating it, then runs the check
// with progress and Ctrl-C cancellation, then reports each finding and exits with a status per
// outcome.
int RunVerify(const CommandLine& line, Output& output) {
  std::string freshState;
  if (const int refused = PrepareTrustState(line, output, freshState); refused != 0) {
    return refused;
  }
  const auto& t = line.transfer;
  const std::string destination = fs::absolute(t.destination).string();
  std::unique_ptr<DestinationHold> lock;
  if (const int refused = LockDestination(line, output, destination, lock); refused != 0) {
    return refused;
  }
  InterruptWatch* interrupts = Interrupts();
  Client client(line, output);

  CopyCheckRequest request;
  request.partnerId = t.partnerId;
  request.packageId = t.packageId;
  // A version of "?" leaves versionId unset, so CheckCopy chooses it. result.versionId reports the
  // version that was checked.
  if (t.versionId != "?") request.versionId = t.versionId;
  request.destination = destination;
  request.manifestFile = t.manifestFile;
  // The ranges are always asked for, so that the text names them; the JSON lines carry them
  // with --chunks.
  request.chunks = true;
  TransferStatus shown;
  shown.state = TransferState::Transferring;
  // One status object is reused for each callback; progress and verified bytes are both set to the
  // bytes checked so far.
  request.progress = [&](uint64_t checked, uint64_t total) {
    shown.progressBytes = shown.verifiedBytes = checked;
    shown.totalBytes = total;
    client.ShowProgress(shown);
  };
  // cancel is shared with CheckCopy through the request, and done tells the watcher thread to
  // stop. Both are atomic because two threads use them.
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  request.cancel = &cancel;
  // Ctrl-C ends the check soon, with nothing written.
  std::thread watcher([&] {
    // Polls in 100 ms sleeps. An interrupt sets cancel and ends the thread; otherwise the loop
    // ends within about 100 ms once done is set.
    while (!done) {
      if (interrupts->SleepFor(100ms)) {
        cancel = true;
        return;
      }
    }
  });
  const CopyCheckResult result = CheckCopy(client.Settings(), request);
  // done is set only after CheckCopy returns, and the thread is then joined, so the watcher cannot
  // outlive the locals it captures by reference.
  done = true;
  watcher.join();
  // The progress line is ended before the findings are written, so the warnings start on a fresh
  // line.
  output.EndProgressLine();

  for (const CopyFileFinding& f : result.findings) {
    std::string text = f.path + ": " + Describe(f);
    if (!f.badChunks.empty()) text += " (bytes " + Ranges(f.badChunks) + ")";
    output.Warn(text);
    JsonLine file = output.Line("file");
    file.Str("path", f.path)
        .Str("problem", ProblemName(f.problem))
        .UInt("expectedSize", f.expectedSize)
        .UInt("actualSize", f.actualSize)
        .UInt("badChunks", f.badChunkCount);
    // Bad ranges always reach the text warning, but go into JSON only with --chunks.
    if (t.chunks) file.Raw("chunks", RangesJson(f.badChunks));
    output.Emit(file);
  }
  const CopyCheckSummary& s = result.summary;
  output.Result()
      .Str("package", t.packageId)
      .Str("version", result.versionId)
      .Str("destination", destination)
      .UInt("filesChecked", s.filesChecked)
      .UInt("filesIntact", s.intact)
      .UInt("filesDamaged", s.damaged)
      .UInt("filesMissing", s.missing)
      .UInt("bytesChecked", s.bytesChecked)
      .UInt("totalBytes", s.totalBytes);
  // The summary is already in the result. The exit status tells the cases apart: 0 intact, 1
  // damaged, 2 refused, and kExitUnreachable and kExitInterrupted for the last two.
  switch (result.outcome) {
    case CopyCheckOutcome::Intact:
      output.Print("verified " + t.packageId + (result.versionId.empty() ? "" : " " + result.versionId) +
                   " in " + t.destination + ": " + Count(s.filesChecked, "file", "files") +
                   ", " + FormatBinarySize(s.totalBytes) + "\n");
      return 0;
    case CopyCheckOutcome::Damaged:
      output.Error("the copy in " + t.destination + " is damaged: " + result.reason);
      return 1;
    case CopyCheckOutcome::Refused:
      output.Error("nothing was checked: " + result.reason);
      output.Result().Str("error", "Refused");
      return 2;
    case CopyCheckOutcome::Unreachable:
      output.Error("nothing was checked: " + result.reason);
      output.Result().Str("error", "Unreachable");
      return kExitUnreachable;
    case CopyCheckOutcome::Cancelled:
      output.Error("interrupted; nothing was changed");
      return kExitInterrupted;
  }
  // Reached only for an outcome outside the listed ones.
  return 1;
}

}  // namespace kiv::cli
