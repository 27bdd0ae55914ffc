// The steps the transfer commands share: the destination made ready and locked, the trust
// state prepared, the transfer followed to its end, and its record settled.
#include "transfer_steps.h"


#include <filesystem>

#include "client.h"
#include "interrupt_watch.h"
#include "kiv/engine/transfer_service.h"
#include "kiv/file/destination_folder.h"
#include "kiv/transfer/space_check.h"
#include "kiv/transfer/transfer_names.h"
#include "kiv/engine/stored_transfers.h"
#include "kiv/trust/trust_exception.h"
#include "kiv/trust/sequence_state.h"
#include "kiv/updater/build_profile.h"
#include "progress_line.h"

namespace kiv::cli {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


std::string PrepareDestination(const std::string& destination, bool sync,
                               std::vector<fs::path>* made, const std::string& named) {
  file::PreparedDestination prepared = file::PrepareDestinationFolder(destination, sync, named);
  if (made != nullptr) *made = std::move(prepared.made);
  return prepared.problem;
}

void RemoveMadeFolders(const std::vector<fs::path>& made) { file::RemoveMadeFolders(made); }

// One transfer per destination: the writers (get, resume, cancel) hold the destination's lock
// exclusively, a verification shared, from before the transfer or its record exists until the
// command ends. Another holder refuses the command with status 1, or with --wait it waits for
// it (saying so once). 0 once the lock is in held; otherwise the exit status, the reason said.
int LockDestination(const CommandLine& line, Output& output, const std::string& destination,
                    std::unique_ptr<DestinationHold>& held) {
  const bool writes = line.command != Command::Verify;
  const DestinationHold::Mode mode =
      writes ? DestinationHold::Mode::Exclusive : DestinationHold::Mode::Shared;
  std::string failure;
  held = DestinationHold::TryTake(destination, mode, &failure);
  if (!held && failure.empty()) {
    const std::string who = (writes ? "another transfer or verification is using \""
                                    : "another transfer is writing to \"") +
                            destination + "\"";
    if (!line.transfer.wait) {
      output.Error(who + "; try again when it ends (or use --wait)");
      output.Result().Str("error", "DestinationLocked").Str("destination", destination);
      return 1;
    }
    output.Say(who + "; waiting for it to end");
    held = DestinationHold::Take(destination, mode, &failure);
  }
  if (!held) {
    output.Error("the destination cannot be locked against other transfers: " + failure);
    output.Result().Str("error", "DestinationLocked").Str("destination", destination);
    return 1;
  }
  return 0;
}

// Follows a transfer until it ends: starts it once it is initialized (into destination, or its
// own when empty), retries a retryable error after a pause that doubles each time, and suspends
// it when a signal comes.
FollowEnd Follow(Client& client, TransferService& service, const std::string& id,
                 const std::string& destination, int retries, TransferStatus& last) {
  bool started = false;
  int retried = 0;
  auto pause = 1s;
  auto startedAt = std::chrono::steady_clock::now();
  auto shownAt = startedAt - 1s;
  uint64_t shownBytes = 0;
  double pace = 0;
  while (true) {
    if (Interrupts()->Interrupted()) {
      client.Out().EndProgressLine();
      last = service.SuspendTransfer(id);
      client.Out().Say("interrupted; transfer " + id + " is " + DescribeState(last.state) +
                       "; kiv resume " + id + " goes on");
      client.Out().Result().Str("id", id).Str("state", StateName(last.state))
          .UInt("verifiedBytes", last.verifiedBytes).UInt("totalBytes", last.totalBytes);
      return FollowEnd::Interrupted;
    }
    last = service.GetTransferStatus(id);
    if (last.state == TransferState::Completed) {
      client.ShowCompleted(last, std::chrono::steady_clock::now() - startedAt);
      try {
        std::string nodes = service.GetNodesJson(id);
        while (!nodes.empty() && (nodes.back() == '\n' || nodes.back() == ' ')) nodes.pop_back();
        client.Out().Result().Raw("nodes", nodes).UInt("files", service.GetFileCount(id));
      } catch (const std::exception& e) {
        // The download is done; only its account per node is missing, and the line says so.
        client.Out().Result().Null("nodes").Str("nodesUnknown", e.what());
      }
      return FollowEnd::Completed;
    }
    if (last.error != TransferError::None && last.retryable) {
      client.Out().EndProgressLine();
      if (retried >= retries) {
        client.Out().Say("giving up after " + Count(retried, "retry", "retries"));
        return FollowEnd::RetriesUsedUp;
      }
      ++retried;
      client.Out().Say(std::string(DescribeError(last.error)) + "; retry " + std::to_string(retried) + " of " +
                       std::to_string(retries) + " in " + std::to_string(pause.count()) + " s" +
                       (last.errorReason.empty() ? "" : " (" + last.errorReason + ")"));
      client.Out().Emit(client.Out()
                            .Line("retry")
                            .Str("id", id)
                            .Str("error", ErrorName(last.error))
                            .Str("reason", last.errorReason)
                            .Int("attempt", retried)
                            .Int("retries", retries)
                            .Int("inSeconds", pause.count()));
      if (Interrupts()->SleepFor(pause)) continue;
      pause *= 2;
      service.RetryTransfer(id);
      continue;
    }
    if (IsEnded(last)) {
      client.Out().EndProgressLine();
      return FollowEnd::Failed;
    }
    if (last.state == TransferState::Initialized && !started) {
      if (!destination.empty()) {
        // The destination was made ready before it was locked; the engine checks it once more
        // as its transfer starts.
        if (const SpaceCheck space = service.CheckSpace(id, destination); !space.enough) {
          service.CancelTransfer(id, false);
          last.error = TransferError::InsufficientSpace;
          last.errorReason = "the package needs " + FormatBinarySize(space.neededBytes) +
                             " more in " + destination + ", where " +
                             FormatBinarySize(space.availableBytes) + " are free";
          return FollowEnd::Failed;
        }
        last = service.StartTransfer(id, destination);
      } else {
        last = service.StartTransfer(id);
      }
      startedAt = std::chrono::steady_clock::now();
      if (last.state != TransferState::Transferring && !IsEnded(last)) {
        client.Out().Say("the transfer did not start (state " + std::string(StateName(last.state)) + ")");
        return FollowEnd::Failed;
      }
      started = true;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - shownAt >= 100ms) {
      client.ShowProgress(last);
      // The pace since the last redraw, for guessing when the end comes.
      const double seconds = std::chrono::duration<double>(now - shownAt).count();
      pace = last.verifiedBytes > shownBytes && seconds > 0
                 ? static_cast<double>(last.verifiedBytes - shownBytes) / seconds
                 : 0;
      shownAt = now;
      shownBytes = last.verifiedBytes;
    }
    // The status is asked for every 5 ms while the transfer starts and once the pace says it
    // ends within a third of a second, so that neither waits for the next look; otherwise ten
    // times a second, as the progress line is redrawn.
    const uint64_t left =
        last.totalBytes > last.verifiedBytes ? last.totalBytes - last.verifiedBytes : 0;
    const bool soon = !started || now - startedAt < 300ms ||
                      (pace > 0 && static_cast<double>(left) < pace / 3);
    Interrupts()->SleepFor(soon ? 5ms : 100ms);
  }
}

// The folder of the engine's transfer records below the temporary folder (the command line does
// not move it, so it is known before the engine is built).
fs::path TransfersFolder() {
  return StoredTransfersFolder(updater::ProgramBuildProfile().EngineDefaults().transfersFolder);
}

std::string StoredDestination(const std::string& id) {
  return kiv::StoredDestination(updater::ProgramBuildProfile().EngineDefaults().transfersFolder,
                                id);
}

// What get and resume do with the transfer's record once they stop following it: a transfer
// that completed or failed for good is forgotten (record, sidecar and journal; its files stay)
// unless --keep-record; one that can go on (interrupted, or still waiting on a retryable error)
// keeps its record, with a note in its sidecar of where it stood for kiv transfers.
void SettleRecord(Client& client, TransferService& service, const CommandLine& line,
                  const std::string& id, FollowEnd end, const TransferStatus& last) {
  const fs::path folder = TransfersFolder();
  const bool over = end == FollowEnd::Completed || end == FollowEnd::Failed;
  if (over && !line.transfer.keepRecord) {
    std::string failure;
    // A transfer that never started (a full disk, an unusable destination) has no record to
    // remove, and nothing to say about it.
    if (!service.RemoveStoredTransfer(id, false, &failure) && !failure.empty() &&
        fs::exists(folder / (id + ".json"))) {
      client.Out().Say("the record of " + id + " stays: " + failure);
    }
    return;
  }
  // A transfer suspended by an interrupt has noted itself; one left waiting on a retryable error
  // or kept once over is noted here.
  if (std::string failure; !service.NoteStoredStatus(id, last, &failure) && !failure.empty()) {
    client.Out().Say("where " + id + " stands was not noted for kiv transfers: " + failure);
  }
}

int Finish(Client& client, FollowEnd end, const TransferStatus& last) {
  switch (end) {
    case FollowEnd::Completed:
      return 0;
    case FollowEnd::Interrupted:
      return kExitInterrupted;
    case FollowEnd::Failed:
    case FollowEnd::RetriesUsedUp:
      break;
  }
  client.ReportFailure(last);
  // A server or the network failed: a script can tell that from a copy or a disk that failed.
  return last.error == TransferError::NetworkError || last.error == TransferError::RequestError
             ? kExitUnreachable
             : 1;
}

// With trusted keys the accepted sequences and keys must be kept: the state folder is found and
// made ready before anything is downloaded (made now when it does not exist, which is said once:
// nothing accepted before is known then). Returns the exit status of a refusal (2, said on
// standard error) or 0; freshFolder is the folder when this run made it.
int PrepareTrustState(const CommandLine& line, Output& output, std::string& freshFolder) {
  freshFolder.clear();
  if (line.engine.trustedKeys.empty()) return 0;
  const std::string folder =
      line.engine.stateFolder ? *line.engine.stateFolder : DefaultStateFolder();
  if (folder.empty()) {
    output.Error(
        "trusted keys need a folder that keeps what was accepted before, and none is known: set "
        "XDG_STATE_HOME or HOME, or give --state-dir DIR");
    output.Result().Str("error", "TrustStateUnusable");
    return 2;
  }
  try {
    if (PrepareTrustStateFolder(folder)) {
      freshFolder = folder;
      output.Warn("the trust state folder " + folder +
                   " did not exist and was made by this run: no version accepted before is "
                   "known, so only the statements' expiry guards this run against older ones");
    }
  } catch (const trust::SequenceStateException& e) {
    output.Error(std::string("the trust state cannot be used, so nothing is downloaded: ") +
                 e.what() + " (or give --state-dir DIR)");
    output.Result().Str("error", "TrustStateUnusable");
    return 2;
  }
  return 0;
}

}  // namespace kiv::cli
