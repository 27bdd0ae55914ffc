// kiv get: a package downloaded into a folder, resuming what is already there.
#include <filesystem>
#include <iostream>
#include <optional>

#include "client.h"
#include "commands.h"
#include "interrupt_watch.h"
#include "kiv/engine/transfer_service.h"
#include "transfer_steps.h"

namespace kiv::cli {

namespace fs = std::filesystem;

int RunGet(const CommandLine& line, Output& output) {
  const auto& t = line.transfer;
  std::string freshState;
  if (const int refused = PrepareTrustState(line, output, freshState); refused != 0) {
    return refused;
  }
  const std::string destination = fs::absolute(t.destination).string();
  // The destination exists before it is locked: the lock sits on the folder itself.
  std::vector<fs::path> made;
  if (const std::string problem = PrepareDestination(destination, line.engine.sync, &made);
      !problem.empty()) {
    output.Error(problem);
    RemoveMadeFolders(made);
    return 2;
  }
  std::unique_ptr<DestinationHold> lock;
  if (const int refused = LockDestination(line, output, destination, lock); refused != 0) {
    RemoveMadeFolders(made);
    return refused;
  }
  Interrupts();
  Client client(line, output);
  auto service = client.MakeService(false);
  if (!freshState.empty()) client.NoteFreshTrustState(freshState);
  const TransferStatus created = service->CreateTransfer(t.partnerId, t.packageId, t.versionId);
  if (created.transferId.empty() || created.state == TransferState::Unknown) {
    client.ReportFailure(created);
    RemoveMadeFolders(made);
    return 1;
  }
  const std::string& id = created.transferId;
  output.Emit(output.Line("started").Str("id", id).Str("destination", destination));
  TransferStatus last;
  const FollowEnd end = Follow(client, *service, id, destination, t.retries, last);
  SettleRecord(client, *service, line, id, end, last);
  const bool kept = fs::exists(TransfersFolder() / (id + ".json"));
  if (end != FollowEnd::Completed && !kept) RemoveMadeFolders(made);
  output.Result().Str("destination", destination).Bool("recordKept", kept);
  // The identifier is what kiv resume and kiv cancel take: it is printed when the record stays.
  if (kept && !output.Json()) std::cout << id << std::endl;
  return Finish(client, end, last);
}

}  // namespace kiv::cli
