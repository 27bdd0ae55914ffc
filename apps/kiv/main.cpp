// kiv: the command-line client of the download engine, and the publisher of packages and node
// lists for static HTTP servers.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "kiv/engine/engine_container.h"
#include "kiv/engine/transfer_service.h"
#include "kiv/file/posix/destination_lock.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/locale/custom_boost_locale.h"
#include "kiv/locale/posix/embedded_message_catalog.h"
#include "kiv/analytics/track_event_work.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/publish/manifest_signer.h"
#include "kiv/publish/publish_exception.h"
#include "kiv/settings/constants.h"
#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/transfer_manifest.h"
#include "kiv/transfer/transfer_sidecar.h"
#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/key_statement.h"
#include "kiv/trust/posix/file_sequence_state.h"
#include "kiv/trust/signed_statement.h"
#include "kiv/trust/trust_exception.h"
#include "kiv/updater/build_profile.h"
#include "kiv/updater/kemba_updater_messages.h"
#include "progress_line.h"
#include "start_options.h"
#include "stored_progress.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::TransferError;
using kiv::TransferService;
using kiv::TransferState;
using kiv::TransferStatus;
using kiv::cli::Command;
using kiv::cli::CommandLine;
using kiv::cli::ErrorName;
using kiv::cli::StateName;
using kiv::file::posix::DestinationLock;

constexpr int kExitInterrupted = 130;

// SIGINT, SIGTERM and SIGWINCH are blocked in every thread and taken by one sigwait thread,
// which only raises flags: the main loop sees an interrupt and suspends the transfer through
// the service, and the progress line reads the terminal's width again after a resize.
class InterruptWatch {
 public:
  InterruptWatch() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGWINCH);
    // Before any other thread exists, so that every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::thread([this] {
      while (true) {
        int signal = 0;
        if (sigwait(&signals_, &signal) != 0) continue;
        if (signal == SIGWINCH) {
          resized_ = true;
          continue;
        }
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
        return;
      }
    }).detach();
  }

  bool Interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
  }

  // Sleeps for the time or until a signal came; true when it came.
  bool SleepFor(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, time, [this] { return interrupted_; });
  }

  // True once after each change of the terminal's size.
  bool TakeResized() { return resized_.exchange(false); }

 private:
  sigset_t signals_{};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
  std::atomic<bool> resized_{false};
};

// Static because the sigwait thread is detached and may outlive main's locals.
InterruptWatch* Interrupts() {
  static InterruptWatch* watch = new InterruptWatch();
  return watch;
}

// The terminal's width in columns; 80 when it cannot be asked.
int TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// What one engine command works with: the profile's texts and endpoints, the locale that
// formats times, and the engine settings with the command line's options applied.
class Client {
 public:
  explicit Client(const CommandLine& line)
      : line_(line),
        name_(kiv::cli::CommandName(line.command)),
        profile_(kiv::updater::ProgramBuildProfile()),
        messages_(profile_.Value("supportHost")),
        catalog_(messages_.GetCatalogDomain(), [](int) { return std::string_view(); }),
        locale_(&catalog_, "en_US.UTF-8"),
        settings_(profile_.EngineDefaults()),
        terminal_(isatty(STDERR_FILENO) == 1) {
    line.engine.ApplyTo(settings_);
    if (line.engine.noAnalytics) {
      // Nothing is posted: every analytics request fails at once on the empty address and is
      // not retried.
      settings_.analyticsTransfersUrl.clear();
      settings_.analyticsEventsUrl.clear();
      settings_.analyticsRetries = 0;
    }
    // The speed is averaged over the last second, not divided by a longer window that a short
    // download never fills.
    settings_.speedWindowSeconds = 1;
    if (terminal_) width_ = TerminalWidth(STDERR_FILENO);
  }

  std::unique_ptr<TransferService> MakeService(bool alternative) {
    auto service = std::make_unique<TransferService>(
        std::make_unique<kiv::EngineContainer>(settings_, line_.engine.optimizerSeed),
        alternative);
    logs_ = service->GetBehavior().logManager;
    return service;
  }

  // Writes into the work log that the trust state folder was made by this run (a state lost or a
  // first run): nothing accepted before is known.
  void NoteFreshTrustState(const std::string& folder) {
    if (logs_ == nullptr) return;
    const std::shared_ptr<kiv::TrackEventWork> event =
        logs_->CreateEvent(kiv::LogManager::kImportant);
    if (!event) return;
    event->GetParams().put("name", std::string("TrustStateCreated"));
    event->GetParams().put("folder", folder);
    event->GetParams().put("detail", std::string("no earlier accepted sequence is known; only "
                                                 "the statements' expiry guards this run"));
    logs_->PostEvent(event);
  }

  const std::string& Name() const { return name_; }
  const kiv::EngineSettings& Settings() const { return settings_; }
  bool Quiet() const { return line_.engine.quiet; }
  // Whether the command downloads into its destination (a verification only reads it).
  bool Writes() const { return line_.command != Command::Verify; }

  void Say(const std::string& text) const {
    if (!Quiet()) std::cerr << "kiv " << name_ << ": " << text << "\n";
  }

  // The user-facing text of the error; below it what failed (the reason the engine gave, or the
  // state and error when it gave none) and where the work log is.
  void ReportFailure(const TransferStatus& status) {
    EndProgressLine();
    std::cerr << "kiv " << name_ << ": " << messages_.GetErrorText(status.error) << "\n";
    if (!status.errorReason.empty()) {
      std::cerr << "  reason: " << status.errorReason << "\n";
    } else {
      std::cerr << "  reason: transfer " << status.transferId << " ended in state "
                << StateName(status.state) << " with error " << ErrorName(status.error) << "\n";
    }
    if (logs_ != nullptr) {
      if (const std::string path = logs_->GetPath(); !path.empty()) {
        std::cerr << "  work log: " << path << "\n";
      }
    }
  }

  // The progress line: rewritten in place on a terminal and always narrower than it, a plain
  // line every few seconds otherwise, nothing with --quiet.
  void ShowProgress(const TransferStatus& s) {
    if (Quiet()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextProgress_) return;
    nextProgress_ = now + (terminal_ ? 200ms : 2s);
    if (terminal_ && Interrupts()->TakeResized()) width_ = TerminalWidth(STDERR_FILENO);
    kiv::cli::ProgressFacts facts;
    facts.doneBytes = s.progressBytes;
    facts.totalBytes = s.totalBytes;
    facts.bytesPerSecond = s.bytesPerSecond;
    facts.remaining = locale_.FormatTimeRemaining(s.secondsRemaining);
    facts.state = StateName(s.state);
    const std::string text = kiv::cli::ProgressLine(facts, terminal_ ? width_ : 1000, terminal_);
    if (terminal_) {
      std::cerr << "\r\033[K" << text << std::flush;
      pendingLine_ = true;
    } else {
      std::cerr << text << "\n";
    }
  }

  // The last word on a completed transfer: what it fetched, in what time, at what speed.
  void ShowCompleted(const TransferStatus& s, std::chrono::steady_clock::duration took) {
    EndProgressLine();
    if (Quiet()) return;
    const double seconds = std::chrono::duration<double>(took).count();
    std::string text = "done: " + kiv::cli::FormatBinarySize(s.totalBytes);
    if (s.downloadedBytes == 0) {
      text += ", every chunk was already in place";
    } else {
      char time[32];
      std::snprintf(time, sizeof time, "%.1f s", seconds);
      text += "; " + kiv::cli::FormatBinarySize(s.downloadedBytes) + " fetched in " + time;
      if (seconds > 0) {
        text += ", " +
                kiv::cli::FormatBinarySize(
                    static_cast<uint64_t>(static_cast<double>(s.downloadedBytes) / seconds)) +
                "/s";
      }
    }
    std::cerr << "kiv " << name_ << ": " << text << "\n";
  }

  // Ends a bar that is still being rewritten, so that the next text starts on a line of its own.
  void EndProgressLine() {
    if (pendingLine_) std::cerr << "\n";
    pendingLine_ = false;
  }

 private:
  const CommandLine& line_;
  std::string name_;
  const kiv::updater::BuildProfile& profile_;
  kiv::updater::kemba::KembaUpdaterMessages messages_;
  kiv::locale::posix::EmbeddedMessageCatalog catalog_;
  kiv::locale::CustomBoostLocale locale_;
  kiv::EngineSettings settings_;
  kiv::LogManager* logs_ = nullptr;
  const bool terminal_;
  int width_ = 80;
  std::chrono::steady_clock::time_point nextProgress_{};
  bool pendingLine_ = false;
};

enum class FollowEnd {
  Completed,
  Failed,         // for good: the error does not wait for a retry
  RetriesUsedUp,  // still waiting on a retryable error; kiv resume can go on
  Unusable,       // the destination cannot be used: known before anything was written
  Interrupted,
};

// Flushes a folder's entries to the disk: 0, or the errno of the failure. A file system that
// cannot flush folders (EINVAL) is no failure.
int FlushFolder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  close(fd);
  return error;
}

// Makes the destination and checks that it can be written, before the transfer starts; the
// problem in words (the destination called by named), or empty. With sync, each folder made on
// the way is flushed into the folder above it, so that a download reported durable cannot lose
// its destination to a crash. made, when given, receives the folders made, outermost first.
std::string PrepareDestination(const std::string& destination, bool sync,
                               std::vector<fs::path>* made = nullptr,
                               const std::string& named = "--dest") {
  const std::string what = named + " \"" + destination + "\"";
  std::error_code ec;
  // The folders that do not exist yet, outermost first.
  std::vector<fs::path> missing;
  for (fs::path folder = fs::path(destination).lexically_normal();
       folder.has_relative_path() && !fs::exists(fs::symlink_status(folder, ec));
       folder = folder.parent_path()) {
    if (!folder.has_filename()) continue;
    missing.insert(missing.begin(), folder);
  }
  fs::create_directories(destination, ec);
  if (made != nullptr) *made = missing;
  if (ec) return what + " cannot be made: " + ec.message();
  if (!fs::is_directory(destination, ec)) return what + " is not a folder";
  if (access(destination.c_str(), W_OK | X_OK) != 0) {
    return what + " cannot be written: " + std::strerror(errno);
  }
  if (sync) {
    // Innermost first: a folder's own entries are on the disk before the entry naming it.
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
      const fs::path above = folder->parent_path();
      if (const int error = FlushFolder(above); error != 0) {
        return what + ": \"" + above.string() + "\" cannot be flushed: " + std::strerror(error);
      }
    }
  }
  return std::string();
}

// Takes back the folders PrepareDestination made (outermost first) for a get that ends with
// nothing in them and no transfer to go on with; a folder that is no longer empty stays, and so
// does everything above it.
void RemoveMadeFolders(const std::vector<fs::path>& made) {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    if (rmdir(folder->c_str()) != 0 && errno != ENOENT) return;
  }
}

// One transfer per destination: the writers (get, resume, cancel) hold the destination's lock
// exclusively, a verification shared, from before the transfer or its record exists until the
// command ends. Another holder refuses the command with status 1, or with --wait it waits for
// it (saying so once). 0 once the lock is in held; otherwise the exit status, the reason said.
int LockDestination(const CommandLine& line, const std::string& destination,
                    std::optional<DestinationLock>& held) {
  const std::string name = kiv::cli::CommandName(line.command);
  const bool writes = line.command != Command::Verify;
  const DestinationLock::Mode mode =
      writes ? DestinationLock::Mode::Exclusive : DestinationLock::Mode::Shared;
  std::string failure;
  held = DestinationLock::TryAcquire(destination, mode, &failure);
  if (!held && failure.empty()) {
    const std::string who = (writes ? "another transfer or verification is using \""
                                    : "another transfer is writing to \"") +
                            destination + "\"";
    if (!line.transfer.wait) {
      std::cerr << "kiv " << name << ": " << who << "; try again when it ends (or use --wait)\n";
      return 1;
    }
    if (!line.engine.quiet) std::cerr << "kiv " << name << ": " << who << "; waiting for it to end\n";
    held = DestinationLock::Acquire(destination, mode, &failure);
  }
  if (!held) {
    std::cerr << "kiv " << name << ": the destination cannot be locked against other transfers: "
              << failure << "\n";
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
      client.EndProgressLine();
      // The suspended transfer's status starts a new run at zero; its record's note keeps
      // what the run had verified.
      const TransferStatus running = service.GetTransferStatus(id);
      last = service.SuspendTransfer(id);
      last.verifiedBytes = running.verifiedBytes;
      last.totalBytes = running.totalBytes;
      client.Say("interrupted; transfer " + id + " is " + StateName(last.state) + "; kiv resume " +
                 id + " goes on");
      return FollowEnd::Interrupted;
    }
    last = service.GetTransferStatus(id);
    if (last.state == TransferState::Completed) {
      client.ShowCompleted(last, std::chrono::steady_clock::now() - startedAt);
      return FollowEnd::Completed;
    }
    if (last.error != TransferError::None && last.retryable) {
      client.EndProgressLine();
      if (retried >= retries) {
        client.Say("giving up after " + std::to_string(retried) + " retries");
        return FollowEnd::RetriesUsedUp;
      }
      ++retried;
      client.Say(std::string(ErrorName(last.error)) + "; retry " + std::to_string(retried) +
                 " of " + std::to_string(retries) + " in " + std::to_string(pause.count()) + " s");
      if (Interrupts()->SleepFor(pause)) continue;
      pause *= 2;
      service.RetryTransfer(id);
      continue;
    }
    if (kiv::IsEnded(last)) {
      client.EndProgressLine();
      return FollowEnd::Failed;
    }
    if (last.state == TransferState::Initialized && !started) {
      if (!destination.empty()) {
        // A verification reads what is there and needs no write access.
        const std::string problem =
            client.Writes() ? PrepareDestination(destination, client.Settings().syncFiles)
                            : std::string();
        if (!problem.empty()) {
          service.CancelTransfer(id, false);
          client.EndProgressLine();
          std::cerr << "kiv " << client.Name() << ": " << problem << "\n";
          return FollowEnd::Unusable;
        }
        if (!service.CanTransferTo(id, destination)) {
          service.CancelTransfer(id, false);
          last.error = TransferError::InsufficientSpace;
          struct statvfs volume {};
          if (statvfs(destination.c_str(), &volume) == 0) {
            last.errorReason =
                "the package needs " + kiv::cli::FormatBinarySize(last.totalBytes) + " in " +
                destination + ", where " +
                kiv::cli::FormatBinarySize(uint64_t{volume.f_bavail} * volume.f_frsize) +
                " are free";
          }
          return FollowEnd::Failed;
        }
        last = service.StartTransfer(id, destination);
      } else {
        last = service.StartTransfer(id);
      }
      startedAt = std::chrono::steady_clock::now();
      if (last.state != TransferState::Transferring && !kiv::IsEnded(last)) {
        client.Say("the transfer did not start (state " + std::string(StateName(last.state)) + ")");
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
  kiv::file::posix::FilesystemImpl filesystem;
  return fs::path(filesystem.TempFolder()) /
         kiv::updater::ProgramBuildProfile().EngineDefaults().transfersFolder;
}

// The destination of a stored transfer, from its record; empty when there is no readable
// record. An unreadable one is the engine's to report (resume: no stored transfer) or discard, so
// that there is simply no destination to lock here.
std::string StoredDestination(const std::string& id) {
  const fs::path path = TransfersFolder() / (id + ".json");
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::string();
  try {
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(path.string(), tree);
    kiv::TransferManifest record;
    record.Load(tree);
    return record.params.destPath;
  } catch (const std::exception&) {
    return std::string();
  }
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
      client.Say("the record of " + id + " stays: " + failure);
    }
    kiv::cli::RemoveLegacyProgress(folder, id);
    return;
  }
  if (!fs::exists(folder / (id + ".json"))) return;
  if (const std::string failure = kiv::cli::NoteStoredProgress(folder, id, last);
      !failure.empty()) {
    client.Say("where " + id + " stands was not noted for kiv transfers: " + failure);
  }
  kiv::cli::RemoveLegacyProgress(folder, id);
}

int Finish(Client& client, FollowEnd end, const TransferStatus& last) {
  switch (end) {
    case FollowEnd::Completed:
      return 0;
    case FollowEnd::Interrupted:
      return kExitInterrupted;
    case FollowEnd::Unusable:
      return 2;
    case FollowEnd::Failed:
    case FollowEnd::RetriesUsedUp:
      break;
  }
  client.ReportFailure(last);
  return 1;
}

// With trusted keys the accepted sequences and keys must be kept: the state folder is found and
// made ready before anything is downloaded (made now when it does not exist, which is said once:
// nothing accepted before is known then). Returns the exit status of a refusal (2, said on
// standard error) or 0; freshFolder is the folder when this run made it.
int PrepareTrustState(const CommandLine& line, std::string& freshFolder) {
  freshFolder.clear();
  if (line.engine.trustedKeys.empty()) return 0;
  const std::string name = kiv::cli::CommandName(line.command);
  const std::string folder =
      line.engine.stateFolder ? *line.engine.stateFolder : kiv::cli::DefaultStateFolder();
  if (folder.empty()) {
    std::cerr << "kiv " << name
              << ": trusted keys need a folder that keeps what was accepted before, and none is "
                 "known: set XDG_STATE_HOME or HOME, or give --state-dir DIR\n";
    return 2;
  }
  try {
    if (kiv::trust::posix::FileSequenceState(folder).Prepare()) {
      freshFolder = folder;
      std::cerr << "kiv " << name << ": the trust state folder " << folder
                << " did not exist and was made by this run: no version accepted before is "
                   "known, so only the statements' expiry guards this run against older ones\n";
    }
  } catch (const kiv::trust::SequenceStateException& e) {
    std::cerr << "kiv " << name << ": the trust state cannot be used, so nothing is downloaded: "
              << e.what() << " (or give --state-dir DIR)\n";
    return 2;
  }
  return 0;
}

int RunGet(const CommandLine& line) {
  const auto& t = line.transfer;
  std::string freshState;
  if (const int refused = PrepareTrustState(line, freshState); refused != 0) return refused;
  const std::string destination = fs::absolute(t.destination).string();
  // The destination exists before it is locked: the lock sits on the folder itself.
  std::vector<fs::path> made;
  if (const std::string problem = PrepareDestination(destination, line.engine.sync, &made);
      !problem.empty()) {
    std::cerr << "kiv get: " << problem << "\n";
    RemoveMadeFolders(made);
    return 2;
  }
  std::optional<DestinationLock> lock;
  if (const int refused = LockDestination(line, destination, lock); refused != 0) {
    RemoveMadeFolders(made);
    return refused;
  }
  Interrupts();
  Client client(line);
  auto service = client.MakeService(false);
  if (!freshState.empty()) client.NoteFreshTrustState(freshState);
  const TransferStatus created = service->CreateTransfer(t.partnerId, t.packageId, t.versionId);
  if (created.transferId.empty() || created.state == TransferState::Unknown) {
    client.ReportFailure(created);
    RemoveMadeFolders(made);
    return 1;
  }
  std::cout << created.transferId << std::endl;
  TransferStatus last;
  const FollowEnd end =
      Follow(client, *service, created.transferId, destination, t.retries, last);
  SettleRecord(client, *service, line, created.transferId, end, last);
  if (end != FollowEnd::Completed &&
      !fs::exists(TransfersFolder() / (created.transferId + ".json"))) {
    RemoveMadeFolders(made);
  }
  return Finish(client, end, last);
}

int RunVerify(const CommandLine& line) {
  std::string freshState;
  if (const int refused = PrepareTrustState(line, freshState); refused != 0) return refused;
  const std::string destination = fs::absolute(line.transfer.destination).string();
  std::optional<DestinationLock> lock;
  if (const int refused = LockDestination(line, destination, lock); refused != 0) return refused;
  Interrupts();
  Client client(line);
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
  if (end == FollowEnd::Completed && !client.Quiet()) {
    std::cout << "verified " << t.packageId << " in " << t.destination << "\n";
  }
  return Finish(client, end, last);
}

int RunTransfers(const CommandLine& line) {
  Client client(line);
  const fs::path folder = TransfersFolder();
  // Read as the engine reads them; a record it could not use is listed with the reason, so that
  // it can be seen and removed with kiv cancel.
  kiv::file::posix::FilesystemImpl filesystem;
  kiv::JsonTempFileManifestStore<kiv::TransferManifest> store(
      kiv::updater::ProgramBuildProfile().EngineDefaults().transfersFolder, &filesystem);
  std::vector<kiv::ManifestStore<kiv::TransferManifest>::Listed> records;
  if (std::string failure; !store.List(records, failure)) {
    std::cerr << "kiv transfers: the stored transfers cannot be listed: " << failure << "\n";
    return 1;
  }
  for (const auto& listed : records) {
    const kiv::TransferParams& r = listed.manifest.params;
    if (listed.failure.empty() && r.transferId == listed.key) {
      std::cout << r.transferId << "  " << r.partnerId << "/" << r.packageId << "  " << r.versionId
                << "  " << r.destPath << "  "
                << kiv::cli::DescribeStoredProgress(folder, r.transferId) << "\n";
    } else {
      std::cout << listed.key << "  (unreadable: "
                << (listed.failure.empty() ? "it names transfer " + r.transferId : listed.failure)
                << ")\n";
    }
  }
  if (records.empty() && !client.Quiet()) std::cerr << "kiv transfers: no stored transfers\n";
  return 0;
}

// The resume's command line with the options its transfer was started with, or the exit status
// of a refusal (which it has reported): a sidecar that cannot be read, a stored key that cannot
// be loaded, keys the command line would change. A record kept before the options were kept has
// none, and resumes with the options given.
int WithStartOptions(CommandLine& line) {
  const std::string& id = line.transfer.transferId;
  const fs::path folder = TransfersFolder();
  std::optional<kiv::TransferSidecar> sidecar;
  try {
    sidecar = kiv::TransferSidecar::Read(kiv::TransferSidecar::PathOf(folder, id), id);
  } catch (const kiv::TransferSidecarException& e) {
    std::cerr << "kiv resume: " << e.what() << "; transfer " << id
              << " is not resumed, as it may have been started with trusted keys (kiv cancel " << id
              << " forgets it)\n";
    return 2;
  }
  if (sidecar && sidecar->options) {
    try {
      kiv::cli::ApplyStartOptions(id, *sidecar->options, line.engine);
    } catch (const kiv::cli::UsageError& e) {
      std::cerr << e.what() << "\n";
      return 2;
    }
  } else if (!line.engine.quiet && fs::exists(folder / (id + ".json"))) {
    std::cerr << "kiv resume: transfer " << id
              << " was kept without the options it was started with; it resumes with the "
                 "options given here (give --trusted-key again if it was started with one)\n";
  }
  return 0;
}

int RunResume(const CommandLine& given) {
  CommandLine line = given;
  if (const int refused = WithStartOptions(line); refused != 0) return refused;
  std::string freshState;
  if (const int refused = PrepareTrustState(line, freshState); refused != 0) return refused;
  const std::string& id = line.transfer.transferId;
  // The lock goes on the destination the record names (made again should it have gone), before
  // the engine that would restore the record starts. Without a readable record there is nothing
  // to resume, which the engine says.
  std::optional<DestinationLock> lock;
  if (const std::string destination = StoredDestination(id); !destination.empty()) {
    if (const std::string problem =
            PrepareDestination(destination, line.engine.sync, nullptr, "the destination");
        !problem.empty()) {
      std::cerr << "kiv resume: transfer " << id << ": " << problem << "\n";
      return 1;
    }
    if (const int refused = LockDestination(line, destination, lock); refused != 0) return refused;
  }
  Interrupts();
  Client client(line);
  auto service = client.MakeService(false);
  if (!freshState.empty()) client.NoteFreshTrustState(freshState);
  TransferStatus status = service->GetTransferStatus(id);
  if (status.state == TransferState::Unknown) {
    std::cerr << "kiv resume: no stored transfer " << id << "\n";
    return 1;
  }
  // A stored transfer is found again as Suspended when the engine starts; Restore runs its
  // initialization again (Initializing, then Initialized) before Start.
  if (status.state == TransferState::Suspended && status.error == TransferError::None) {
    service->RestoreTransfer(id);
  }
  std::cout << id << std::endl;
  TransferStatus last;
  const FollowEnd end = Follow(client, *service, id, std::string(), line.transfer.retries, last);
  SettleRecord(client, *service, line, id, end, last);
  return Finish(client, end, last);
}

// Forgets a stored transfer through the engine: its record and journal go and, with
// --delete-files, exactly the files it recorded having written (no network is used).
int RunCancel(const CommandLine& line) {
  const std::string& id = line.transfer.transferId;
  // A transfer at work on the destination could be writing the very files --delete-files
  // removes, or rewrite the record being removed: the cancel holds the destination's lock. A
  // destination that is gone has nobody writing into it, and nothing to lock.
  std::optional<DestinationLock> lock;
  if (const std::string destination = StoredDestination(id);
      !destination.empty() && fs::is_directory(destination)) {
    if (const int refused = LockDestination(line, destination, lock); refused != 0) return refused;
  }
  Client client(line);
  auto service = client.MakeService(false);
  std::string failure;
  if (!service->RemoveStoredTransfer(id, line.transfer.deleteFiles, &failure)) {
    std::cerr << "kiv cancel: "
              << (failure.empty() ? "transfer " + id + " could not be removed" : failure) << "\n";
    return 1;
  }
  kiv::cli::RemoveLegacyProgress(TransfersFolder(), id);
  if (!failure.empty()) {
    // The record could not be used: the note says what went instead, and that the files stay.
    std::cerr << "kiv cancel: " << failure << "\n";
    return 0;
  }
  client.Say("canceled " + id + (line.transfer.deleteFiles ? "; its files were deleted" : ""));
  return 0;
}

int RunPublish(const CommandLine& line) {
  const kiv::publish::PublishedPackage published =
      kiv::publish::PackagePublisher().Publish(line.publish);
  if (!line.engine.quiet) {
    uint64_t bytes = 0;
    for (const auto& file : published.description.files) bytes += file.size;
    std::cout << "published " << published.description.id << " version "
              << published.description.versionId << ": " << published.description.files.size()
              << " files, " << bytes << " bytes\n"
              << "  manifest " << published.manifestPath.string() << "\n"
              << "  files    " << published.filesFolder.string() << "\n";
    for (const auto& statement : published.statements) {
      std::cout << "  signed   " << statement.string() << "\n";
    }
  }
  return 0;
}

int RunPublishNodes(const CommandLine& line) {
  const auto path = kiv::publish::NodeListPublisher().Publish(line.nodesRoot, line.nodesPartnerId,
                                                              line.nodes, line.signing);
  if (!line.engine.quiet) {
    std::cout << "published " << line.nodes.size() << " nodes for " << line.nodesPartnerId << ": "
              << path.string() << "\n";
    if (line.signing) {
      std::cout << "  signed   " << kiv::publish::ManifestSigner::SignaturePath(path).string()
                << "\n";
    }
  }
  return 0;
}

int RunKeygen(const CommandLine& line) {
  const kiv::trust::PublicKey key = kiv::trust::WriteKeyPair(line.keygenOut);
  if (!line.engine.quiet) {
    std::cout << "key " << key.KeyId() << "\n"
              << "  secret " << kiv::trust::SecretKeyPath(line.keygenOut).string()
              << " (keep it private; it signs what you publish)\n"
              << "  public " << kiv::trust::PublicKeyPath(line.keygenOut).string()
              << " (give it to the clients that check signatures)\n";
  }
  return 0;
}

int RunSign(const CommandLine& line) {
  const kiv::publish::ManifestSigner signer(*line.signing);
  if (line.sign.renewBeforeSeconds) {
    const kiv::publish::RenewalReport report =
        signer.RenewExpiring(line.sign.root, *line.sign.renewBeforeSeconds,
                             static_cast<int64_t>(std::time(nullptr)), line.sign.partnerId,
                             line.sign.packageId);
    if (!line.engine.quiet) {
      for (const auto& path : report.renewed) {
        std::cout << "signed " << path.string() << ", expires "
                  << kiv::trust::FormatUtcTime(line.signing->expires) << "\n";
      }
      if (report.renewed.empty() && report.failed.empty()) {
        std::cout << "nothing expires within the window\n";
      }
    }
    // What needs a hand goes to standard error even with --quiet: cron mails it.
    for (const auto& [path, reason] : report.skipped) {
      std::cerr << "kiv sign: left " << path.string() << " alone: " << reason << "\n";
    }
    for (const auto& [path, reason] : report.failed) {
      std::cerr << "kiv sign: cannot renew " << path.string() << ": " << reason << "\n";
    }
    return report.failed.empty() ? 0 : 1;
  }
  const std::filesystem::path written = signer.ResignPublished(
      line.sign.root, line.sign.partnerId, line.sign.packageId, line.sign.versionId);
  if (!line.engine.quiet) {
    std::cout << "signed " << written.string() << ", expires "
              << kiv::trust::FormatUtcTime(line.signing->expires) << "\n";
  }
  return 0;
}

// Signs and writes the partner's key statement: the keys named with --new sign from now on.
int RunRotateKey(const CommandLine& line) {
  const kiv::cli::RotateKeyOptions& r = line.rotate;
  const bool byRecovery = !r.recoveryKeyFile.empty();
  const kiv::trust::SecretKey signer =
      kiv::trust::SecretKey::Load(byRecovery ? r.recoveryKeyFile : r.oldKeyFile);
  kiv::trust::KeyRotation rotation;
  rotation.partnerId = r.partnerId;
  for (const std::string& file : r.newKeyFiles) {
    const bool isPublic = file.size() > 4 && file.compare(file.size() - 4, 4, ".pub") == 0;
    rotation.newKeys.push_back(isPublic ? kiv::trust::PublicKey::Load(file)
                                        : kiv::trust::SecretKey::Load(file).Public());
  }
  for (const kiv::trust::PublicKey& key : rotation.newKeys) {
    if (key.KeyId() == signer.Public().KeyId() && !byRecovery) {
      std::cerr << "kiv rotate-key: --new names the --old key itself\n";
      return 2;
    }
  }
  rotation.revokedKeyIds = r.revokedKeyIds;
  rotation.expires = r.expires ? *r.expires
                               : static_cast<int64_t>(std::time(nullptr)) +
                                     r.validForDays.value_or(365) * 86400;
  rotation.sequence = r.sequence;
  const std::filesystem::path written =
      kiv::trust::PublishKeyStatement(r.root, rotation, signer, byRecovery);
  if (!line.engine.quiet) {
    std::cout << "key statement of partner " << r.partnerId << " signed by "
              << (byRecovery ? "recovery" : "signing") << " key " << signer.Public().KeyId()
              << "\n  written  " << written.string() << ", expires "
              << kiv::trust::FormatUtcTime(rotation.expires) << "\n";
    for (const kiv::trust::PublicKey& key : rotation.newKeys) {
      std::cout << "  signing  " << key.KeyId() << "\n";
    }
    for (const std::string& id : rotation.revokedKeyIds) std::cout << "  revoked  " << id << "\n";
  }
  return 0;
}

int RunPromote(const CommandLine& line) {
  const std::filesystem::path written =
      kiv::publish::ManifestSigner(*line.signing)
          .PromoteVersion(line.sign.root, line.sign.partnerId, line.sign.packageId,
                          line.sign.versionId);
  if (!line.engine.quiet) {
    std::cout << "version " << line.sign.versionId << " of " << line.sign.packageId
              << " is current again\n  signed   " << written.string() << ", expires "
              << kiv::trust::FormatUtcTime(line.signing->expires) << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  CommandLine line;
  try {
    line = kiv::cli::ParseCommandLine(arguments);
  } catch (const kiv::cli::UsageError& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  if (line.help) {
    std::cout << kiv::cli::UsageText(line.command);
    return 0;
  }
  const std::string name = kiv::cli::CommandName(line.command);
  try {
    switch (line.command) {
      case Command::Version:
        std::cout << "kiv " << KIV_VERSION << "\n";
        return 0;
      case Command::Publish:
        return RunPublish(line);
      case Command::PublishNodes:
        return RunPublishNodes(line);
      case Command::Keygen:
        return RunKeygen(line);
      case Command::Sign:
        return RunSign(line);
      case Command::Promote:
        return RunPromote(line);
      case Command::RotateKey:
        return RunRotateKey(line);
      // get, verify and resume catch their signals once their destination is locked: a wait for
      // the lock ends at Ctrl-C like any program, with nothing written.
      case Command::Get:
        return RunGet(line);
      case Command::Verify:
        return RunVerify(line);
      case Command::Transfers:
        return RunTransfers(line);
      case Command::Resume:
        return RunResume(line);
      case Command::Cancel:
        // No signal is caught: the removal uses no network and Ctrl-C simply ends it.
        return RunCancel(line);
      case Command::None:
        break;
    }
  } catch (const kiv::publish::PublishRefusedException& e) {
    // Input that cannot be published as given; nothing was written.
    std::cerr << "kiv " << name << ": " << e.what() << "\n";
    return 2;
  } catch (const kiv::publish::PublishException& e) {
    std::cerr << "kiv " << name << ": " << e.what() << "\n";
    return 1;
  } catch (const kiv::trust::TrustException& e) {
    std::cerr << "kiv " << name << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kiv " << name << ": unexpected failure: " << e.what() << "\n";
    return 1;
  }
  std::cerr << kiv::cli::UsageText(Command::None);
  return 2;
}
