// kiv cancel: a stored transfer forgotten, with --delete-files the files it wrote removed.
#include <filesystem>
#include <optional>

#include "client.h"
#include "commands.h"
#include "kiv/engine/transfer_service.h"
#include "transfer_steps.h"

namespace kiv::cli {

namespace fs = std::filesystem;

// Forgets a stored transfer through the engine: its record and journal go and, with
// --delete-files, exactly the files it recorded having written (no network is used).
int RunCancel(const CommandLine& line, Output& output) {
  const std::string& id = line.transfer.transferId;
  // A transfer at work on the destination could be writing the very files --delete-files
  // removes, or rewrite the record being removed: the cancel holds the destination's lock. A
  // destination that is gone has nobody writing into it, and nothing to lock.
  std::unique_ptr<DestinationHold> lock;
  if (const std::string destination = StoredDestination(id);
      !destination.empty() && fs::is_directory(destination)) {
    if (const int refused = LockDestination(line, output, destination, lock); refused != 0) {
      return refused;
    }
  }
  Client client(line, output);
  auto service = client.MakeService(false);
  std::string failure;
  output.Result().Str("id", id).Bool("deleteFiles", line.transfer.deleteFiles);
  if (!service->RemoveStoredTransfer(id, line.transfer.deleteFiles, &failure)) {
    output.Error(failure.empty() ? "transfer " + id + " could not be removed" : failure);
    output.Result().Bool("removed", false);
    return 1;
  }
  output.Result().Bool("removed", true);
  if (!failure.empty()) {
    // Only part of what was asked went (an unusable record, a transfer superseded since): the
    // note says what went instead, and that the files stay.
    output.Warn(failure);
    output.Result().Str("note", failure);
    return 0;
  }
  output.Say("canceled " + id + (line.transfer.deleteFiles ? "; its files were deleted" : ""));
  return 0;
}

}  // namespace kiv::cli
