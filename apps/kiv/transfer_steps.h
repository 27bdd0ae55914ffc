// The steps kiv's transfer commands (get, verify, resume, cancel) share.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kiv/engine/client_operations.h"
#include "options.h"

namespace kiv {
class TransferService;
struct TransferStatus;
}  // namespace kiv

namespace kiv::cli {

class Client;
class Output;

constexpr int kExitUnreachable = 3;
constexpr int kExitInterrupted = 130;

enum class FollowEnd {
  Completed,
  Failed,         // for good: the error does not wait for a retry
  RetriesUsedUp,  // still waiting on a retryable error; kiv resume can go on
  Interrupted,
};

// Makes the destination and checks that it can be written, before the transfer starts; the
// problem in words (the destination called by named), or empty. With sync, each folder made on
// the way is flushed into the folder above it, so that a download reported durable cannot lose
// its destination to a crash. made, when given, receives the folders made, outermost first.
std::string PrepareDestination(const std::string& destination, bool sync,
                               std::vector<std::filesystem::path>* made = nullptr,
                               const std::string& named = "--dest");

// Takes back the folders PrepareDestination made (outermost first) for a get that ends with
// nothing in them and no transfer to go on with; a folder that is no longer empty stays, and so
// does everything above it.
void RemoveMadeFolders(const std::vector<std::filesystem::path>& made);

// One transfer per destination: the writers (get, resume, cancel) hold the destination's lock
// exclusively, a verification shared, from before the transfer or its record exists until the
// command ends. Another holder refuses the command with status 1, or with --wait it waits for
// it (saying so once). 0 once the lock is in held; otherwise the exit status, the reason said.
int LockDestination(const CommandLine& line, Output& output, const std::string& destination,
                    std::unique_ptr<DestinationHold>& held);

// Follows a transfer until it ends: starts it once it is initialized (into destination, or its
// own when empty), retries a retryable error after a pause that doubles each time, and suspends
// it when a signal comes.
FollowEnd Follow(Client& client, TransferService& service, const std::string& id,
                 const std::string& destination, int retries, TransferStatus& last);

// The folder of the engine's transfer records.
std::filesystem::path TransfersFolder();

// The destination of a stored transfer, from its record; empty when there is no readable one.
std::string StoredDestination(const std::string& id);

// What get and resume do with the transfer's record once they stop following it: a transfer
// that completed or failed for good is forgotten unless --keep-record; one that can go on keeps
// its record, with a note of where it stood for kiv transfers.
void SettleRecord(Client& client, TransferService& service, const CommandLine& line,
                  const std::string& id, FollowEnd end, const TransferStatus& last);

// The exit status of a followed transfer, its failure reported.
int Finish(Client& client, FollowEnd end, const TransferStatus& last);

// With trusted keys, finds and makes ready the folder of the accepted sequences and keys before
// anything is downloaded. The exit status of a refusal (2, said) or 0; freshFolder is the folder
// when this run made it.
int PrepareTrustState(const CommandLine& line, Output& output, std::string& freshFolder);

}  // namespace kiv::cli
