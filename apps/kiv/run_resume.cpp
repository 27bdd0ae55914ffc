// kiv resume: a stored transfer goes on with the options it was started with.
#include <filesystem>
#include <iostream>
#include <optional>

#include "client.h"
#include "commands.h"
#include "interrupt_watch.h"
#include "kiv/engine/transfer_service.h"
#include "kiv/transfer/transfer_sidecar.h"
#include "start_options.h"
#include "transfer_steps.h"

namespace kiv::cli {

namespace fs = std::filesystem;

namespace {

// The resume's command line with the options its transfer was started with, or the exit status
// of a refusal (which it has reported): a sidecar that cannot be read, a stored key that cannot
// be loaded, keys the command line would change. A record kept before the options were kept has
// none, and resumes with the options given.
int WithStartOptions(CommandLine& line, Output& output) {
  const std::string& id = line.transfer.transferId;
  const fs::path folder = TransfersFolder();
  std::optional<TransferSidecar> sidecar;
  try {
    sidecar = TransferSidecar::Read(TransferSidecar::PathOf(folder, id), id);
  } catch (const TransferSidecarException& e) {
    output.Error(std::string(e.what()) + "; transfer " + id +
                 " is not resumed, as it may have been started with trusted keys (kiv cancel " +
                 id + " forgets it)");
    return 2;
  }
  if (sidecar && sidecar->options) {
    try {
      ApplyStartOptions(id, *sidecar->options, line.engine);
    } catch (const UsageError& e) {
      output.Error(e.what());
      return 2;
    }
  } else if (fs::exists(folder / (id + ".json"))) {
    output.Say("transfer " + id +
               " was kept without the options it was started with; it resumes with the options "
               "given here (give --trusted-key again if it was started with one)");
  }
  return 0;
}

}  // namespace

int RunResume(const CommandLine& given, Output& output) {
  CommandLine line = given;
  if (const int refused = WithStartOptions(line, output); refused != 0) return refused;
  std::string freshState;
  if (const int refused = PrepareTrustState(line, output, freshState); refused != 0) {
    return refused;
  }
  const std::string& id = line.transfer.transferId;
  // The lock goes on the destination the record names (made again should it have gone), before
  // the engine that would restore the record starts. Without a readable record there is nothing
  // to resume, which the engine says.
  std::unique_ptr<DestinationHold> lock;
  const std::string destination = StoredDestination(id);
  if (!destination.empty()) {
    if (const std::string problem =
            PrepareDestination(destination, line.engine.sync, nullptr, "the destination");
        !problem.empty()) {
      output.Error("transfer " + id + ": " + problem);
      return 1;
    }
    if (const int refused = LockDestination(line, output, destination, lock); refused != 0) {
      return refused;
    }
  }
  Interrupts();
  Client client(line, output);
  auto service = client.MakeService(false);
  if (!freshState.empty()) client.NoteFreshTrustState(freshState);
  TransferStatus status = service->GetTransferStatus(id);
  if (status.state == TransferState::Unknown) {
    output.Error("no stored transfer " + id);
    output.Result().Str("id", id).Str("error", "NoStoredTransfer");
    return 1;
  }
  // A stored transfer is found again as Suspended when the engine starts; Restore runs its
  // initialization again (Initializing, then Initialized) before Start.
  if (status.state == TransferState::Suspended && status.error == TransferError::None) {
    service->RestoreTransfer(id);
  }
  output.Emit(output.Line("started").Str("id", id).Str("destination", destination));
  TransferStatus last;
  const FollowEnd end = Follow(client, *service, id, std::string(), line.transfer.retries, last);
  SettleRecord(client, *service, line, id, end, last);
  const bool kept = fs::exists(TransfersFolder() / (id + ".json"));
  output.Result().Str("destination", destination).Bool("recordKept", kept);
  if (kept && !output.Json()) std::cout << id << std::endl;
  return Finish(client, end, last);
}

}  // namespace kiv::cli
