// kiv verify: a downloaded copy checked against its package manifest.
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

int RunVerify(const CommandLine& line, Output& output) {
  std::string freshState;
  if (const int refused = PrepareTrustState(line, output, freshState); refused != 0) {
    return refused;
  }
  const std::string destination = fs::absolute(line.transfer.destination).string();
  std::optional<file::posix::DestinationLock> lock;
  if (const int refused = LockDestination(line, output, destination, lock); refused != 0) return refused;
  Interrupts();
  Client client(line, output);
  // The alternative behaviour: a verification run, without a record and without analytics.
  // When a chunk does not verify, the failure's reason names the file and the chunk.
  auto service = client.MakeService(true);
  if (!freshState.empty()) client.NoteFreshTrustState(freshState);
  const auto& t = line.transfer;
  const TransferStatus created = service->CreateTransfer(t.partnerId, t.packageId, t.versionId);
  if (created.transferId.empty() || created.state == TransferState::Unknown) {
    client.ReportFailure(created);
    return 1;
  }
  TransferStatus last;
  const FollowEnd end =
      Follow(client, *service, created.transferId, destination, t.retries, last);
  if (end == FollowEnd::Completed) {
    output.Print("verified " + t.packageId + " in " + t.destination + "\n");
  }
  return Finish(client, end, last);
}

}  // namespace kiv::cli
