// kiv: the command-line client of the download engine, and the publisher of packages and node
// lists for static HTTP servers.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "kiv/engine/constants.h"
#include "kiv/engine/engine_container.h"
#include "kiv/engine/transfer_service.h"
#include "kiv/file/crc32.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/locale/custom_boost_locale.h"
#include "kiv/locale/posix/embedded_message_catalog.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/manifest/package_manifest.h"
#include "kiv/manifest/package_manifest_factory.h"
#include "kiv/pipeline/get_package_manifest_work.h"
#include "kiv/publish/publish_exception.h"
#include "kiv/transfer/transfer_manifest.h"
#include "kiv/updater/build_profile.h"
#include "kiv/updater/kemba_updater_messages.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::TransferError;
using kiv::TransferService;
using kiv::TransferState;
using kiv::TransferStatus;
using kiv::cli::Command;
using kiv::cli::CommandLine;

constexpr int kExitInterrupted = 130;

// SIGINT and SIGTERM are blocked in every thread and taken by one sigwait thread, which only
// raises a flag: the main loop sees it and suspends the transfer through the service.
class InterruptWatch {
 public:
  InterruptWatch() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    // Before any other thread exists, so that every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::thread([this] {
      int signal = 0;
      if (sigwait(&signals_, &signal) == 0) {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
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

 private:
  sigset_t signals_{};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
};

// Static because the sigwait thread is detached and may outlive main's locals.
InterruptWatch* Interrupts() {
  static InterruptWatch* watch = new InterruptWatch();
  return watch;
}

const char* ErrorName(TransferError error) {
  switch (error) {
    case TransferError::None:
      return "None";
    case TransferError::ContentError:
      return "ContentError";
    case TransferError::NetworkError:
      return "NetworkError";
    case TransferError::OutOfMemory:
      return "OutOfMemory";
    case TransferError::InsufficientSpace:
      return "InsufficientSpace";
    case TransferError::FileAccessError:
      return "FileAccessError";
    case TransferError::ChecksumMismatch:
      return "ChecksumMismatch";
    case TransferError::WriteError:
      return "WriteError";
    case TransferError::RequestError:
      return "RequestError";
    case TransferError::InternalError:
      return "InternalError";
    case TransferError::Geofenced:
      return "Geofenced";
  }
  return "?";
}

const char* StateName(TransferState state) {
  switch (state) {
    case TransferState::Unknown:
      return "Unknown";
    case TransferState::Initializing:
      return "Initializing";
    case TransferState::InitializingPaused:
      return "InitializingPaused";
    case TransferState::Initialized:
      return "Initialized";
    case TransferState::Transferring:
      return "Transferring";
    case TransferState::Paused:
      return "Paused";
    case TransferState::Suspended:
      return "Suspended";
    case TransferState::Completed:
      return "Completed";
    case TransferState::Canceled:
      return "Canceled";
  }
  return "?";
}

// What one engine command works with: the profile's texts and endpoints, the locale that
// formats sizes and times, and the engine settings with the command line's options applied.
class Client {
 public:
  explicit Client(const CommandLine& line)
      : line_(line),
        name_(kiv::cli::CommandName(line.command)),
        profile_(kiv::updater::ProgramBuildProfile()),
        messages_(profile_.Value("supportHost")),
        catalog_(messages_.GetCatalogDomain(), [](int) { return std::string_view(); }),
        locale_(&catalog_, "en_US.UTF-8"),
        settings_(profile_.EngineDefaults()) {
    line.engine.ApplyTo(settings_);
    if (line.engine.noAnalytics) {
      // Nothing is posted: every analytics request fails at once on the empty address and is
      // not retried.
      settings_.analyticsTransfersUrl.clear();
      settings_.analyticsEventsUrl.clear();
      settings_.analyticsRetries = 0;
    }
  }

  std::unique_ptr<TransferService> MakeService(bool alternative) const {
    return std::make_unique<TransferService>(std::make_unique<kiv::EngineContainer>(settings_),
                                             alternative);
  }

  const std::string& Name() const { return name_; }
  const kiv::EngineSettings& Settings() const { return settings_; }
  bool Quiet() const { return line_.engine.quiet; }

  void Say(const std::string& text) const {
    if (!Quiet()) std::cerr << "kiv " << name_ << ": " << text << "\n";
  }

  // The user-facing text of an error and its technical detail.
  void ReportFailure(const TransferStatus& status) const {
    std::cerr << "kiv " << name_ << ": " << messages_.GetErrorText(status.error) << "\n"
              << "  detail: transfer " << status.transferId << " ended in state "
              << StateName(status.state) << " with error " << ErrorName(status.error) << " ("
              << static_cast<int>(status.error) << ")\n";
  }

  // The progress line: a bar rewritten in place on a terminal, a plain line every few seconds
  // otherwise, nothing with --quiet.
  void ShowProgress(const TransferStatus& s, bool final) {
    if (Quiet()) return;
    const auto now = std::chrono::steady_clock::now();
    const bool terminal = isatty(STDERR_FILENO) == 1;
    if (!final && now < nextProgress_) return;
    nextProgress_ = now + (terminal ? 200ms : 2s);
    std::string text;
    if (s.totalBytes == 0) {
      text = std::string(StateName(s.state)) + "...";
    } else {
      const double fraction =
          std::min(1.0, static_cast<double>(s.progressBytes) / static_cast<double>(s.totalBytes));
      if (terminal) {
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(fraction * kWidth);
        text = "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
      }
      text +=
          locale_.FormatPercent(fraction, 1) + "  " + locale_.FormatSize(s.progressBytes) + " of " +
          locale_.FormatSize(s.totalBytes) + "  " + locale_.FormatSize(s.bytesPerSecond) + "/s  " +
          (s.state == TransferState::Completed ? std::string("done")
                                               : locale_.FormatTimeRemaining(s.secondsRemaining));
    }
    if (terminal) {
      std::cerr << "\r\033[K" << text << (final ? "\n" : "") << std::flush;
      pendingLine_ = !final;
    } else {
      std::cerr << text << "\n";
    }
  }

  // Ends a bar that is still being rewritten, so that the next text starts on a line of its own.
  void EndProgressLine() {
    if (pendingLine_) std::cerr << "\n";
    pendingLine_ = false;
  }

  kiv::locale::SimpleLocale& Locale() { return locale_; }

 private:
  const CommandLine& line_;
  std::string name_;
  const kiv::updater::BuildProfile& profile_;
  kiv::updater::kemba::KembaUpdaterMessages messages_;
  kiv::locale::posix::EmbeddedMessageCatalog catalog_;
  kiv::locale::CustomBoostLocale locale_;
  kiv::EngineSettings settings_;
  std::chrono::steady_clock::time_point nextProgress_{};
  bool pendingLine_ = false;
};

enum class FollowEnd { Completed, Failed, Interrupted };

// Follows a transfer until it ends: starts it once it is initialized (into destination, or its
// own when empty), retries a retryable error after a pause that doubles each time, and suspends
// it when a signal comes.
FollowEnd Follow(Client& client, TransferService& service, const std::string& id,
                 const std::string& destination, int retries, TransferStatus& last) {
  bool started = false;
  int retried = 0;
  auto pause = 1s;
  while (true) {
    if (Interrupts()->Interrupted()) {
      client.EndProgressLine();
      last = service.SuspendTransfer(id);
      client.Say("interrupted; transfer " + id + " is " + StateName(last.state));
      return FollowEnd::Interrupted;
    }
    last = service.GetTransferStatus(id);
    if (last.state == TransferState::Completed) {
      client.ShowProgress(last, true);
      return FollowEnd::Completed;
    }
    if (last.error != TransferError::None && last.retryable) {
      client.EndProgressLine();
      if (retried >= retries) {
        client.Say("giving up after " + std::to_string(retried) + " retries");
        return FollowEnd::Failed;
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
        std::error_code ec;
        fs::create_directories(destination, ec);
        if (!service.CanTransferTo(id, destination)) {
          service.CancelTransfer(id, false);
          last.error = TransferError::InsufficientSpace;
          return FollowEnd::Failed;
        }
        last = service.StartTransfer(id, destination);
      } else {
        last = service.StartTransfer(id);
      }
      if (last.state != TransferState::Transferring && !kiv::IsEnded(last)) {
        client.Say("the transfer did not start (state " + std::string(StateName(last.state)) + ")");
        return FollowEnd::Failed;
      }
      started = true;
      continue;
    }
    client.ShowProgress(last, false);
    Interrupts()->SleepFor(100ms);
  }
}

int Finish(Client& client, FollowEnd end, const TransferStatus& last) {
  switch (end) {
    case FollowEnd::Completed:
      return 0;
    case FollowEnd::Interrupted:
      return kExitInterrupted;
    case FollowEnd::Failed:
      break;
  }
  client.ReportFailure(last);
  return 1;
}

int RunGet(const CommandLine& line) {
  Client client(line);
  auto service = client.MakeService(false);
  const auto& t = line.transfer;
  const TransferStatus created = service->CreateTransfer(t.partnerId, t.packageId, t.versionId);
  if (created.transferId.empty() || created.state == TransferState::Unknown) {
    client.ReportFailure(created);
    return 1;
  }
  std::cout << created.transferId << std::endl;
  TransferStatus last;
  const FollowEnd end = Follow(client, *service, created.transferId,
                               fs::absolute(t.destination).string(), t.retries, last);
  return Finish(client, end, last);
}

// The first package file whose bytes differ from the manifest's chunk checksums, read from the
// package manifest through the engine's manifest factory; empty when every file matches.
std::string FirstBadFile(kiv::PackageManifestFactory& factory, const std::string& packageId,
                         const std::string& versionId, const fs::path& destination,
                         std::string& reason) {
  const auto package =
      factory.Get(kiv::GetPackageManifestWork::PackageLocator(packageId, versionId));
  std::vector<char> buffer;
  for (const auto& file : package->GetFiles()) {
    const fs::path path = destination / file->GetPath();
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (!in || !fs::is_regular_file(path, ec)) {
      reason = "is missing";
      return file->GetPath();
    }
    if (fs::file_size(path, ec) != file->GetSize()) {
      reason = "has the wrong size";
      return file->GetPath();
    }
    const uint32_t chunkSize = file->GetChunkSize();
    buffer.resize(chunkSize);
    const auto& checksums = file->GetChecksums();
    for (size_t chunk = 0; chunk < checksums.size(); ++chunk) {
      in.read(buffer.data(), chunkSize);
      const auto got = static_cast<size_t>(in.gcount());
      if (kiv::file::Crc32(buffer.data(), got) != checksums[chunk]) {
        reason = "does not match its checksum in chunk " + std::to_string(chunk) + " (bytes from " +
                 std::to_string(chunk * uint64_t{chunkSize}) + ")";
        return file->GetPath();
      }
    }
  }
  return std::string();
}

int RunVerify(const CommandLine& line) {
  Client client(line);
  // The alternative behaviour: a verification run, without a record and without analytics.
  auto service = client.MakeService(true);
  const auto& t = line.transfer;
  const TransferStatus created = service->CreateTransfer(t.partnerId, t.packageId, t.versionId);
  if (created.transferId.empty() || created.state == TransferState::Unknown) {
    client.ReportFailure(created);
    return 1;
  }
  TransferStatus last;
  const FollowEnd end = Follow(client, *service, created.transferId,
                               fs::absolute(t.destination).string(), t.retries, last);
  if (end == FollowEnd::Completed) {
    if (!client.Quiet()) std::cout << "verified " << t.packageId << " in " << t.destination << "\n";
    return 0;
  }
  if (end == FollowEnd::Interrupted) return kExitInterrupted;
  if (last.error == TransferError::ChecksumMismatch ||
      last.error == TransferError::FileAccessError) {
    // The verification's status says that a chunk failed, not where: kiv finds the file itself.
    try {
      std::string reason;
      const std::string bad =
          FirstBadFile(*service->GetBehavior().packageManifestFactory, t.packageId, t.versionId,
                       fs::absolute(t.destination), reason);
      if (!bad.empty()) {
        std::cerr << "kiv verify: " << bad << " " << reason << "\n";
        return 1;
      }
    } catch (const std::exception& e) {
      std::cerr << "kiv verify: could not name the bad file: " << e.what() << "\n";
    }
  }
  client.ReportFailure(last);
  return 1;
}

// The records below the temporary folder.
std::vector<kiv::TransferParams> StoredRecords(const Client& client) {
  kiv::file::posix::FilesystemImpl filesystem;
  const fs::path folder = fs::path(filesystem.TempFolder()) / client.Settings().transfersFolder;
  std::vector<kiv::TransferParams> records;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".json") continue;
    try {
      boost::property_tree::ptree tree;
      boost::property_tree::read_json(entry.path().string(), tree);
      kiv::TransferManifest record;
      record.Load(tree);
      records.push_back(record.params);
    } catch (const std::exception&) {
      // A damaged record is the engine's to discard; the list shows the readable ones.
    }
  }
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.transferId < b.transferId; });
  return records;
}

int RunTransfers(const CommandLine& line) {
  Client client(line);
  const auto records = StoredRecords(client);
  for (const auto& r : records) {
    std::cout << r.transferId << "  " << r.partnerId << "/" << r.packageId << "  " << r.versionId
              << "  " << r.destPath << "\n";
  }
  if (records.empty() && !client.Quiet()) std::cerr << "kiv transfers: no stored transfers\n";
  return 0;
}

// A stored transfer is found again as Suspended when the engine starts; Restore runs its
// initialization again (Initializing, then Initialized) before Start.
bool RestoreStored(Client& client, TransferService& service, const std::string& id,
                   TransferStatus& status) {
  status = service.GetTransferStatus(id);
  if (status.state == TransferState::Unknown) {
    std::cerr << "kiv " << client.Name() << ": no stored transfer " << id << "\n";
    return false;
  }
  if (status.state == TransferState::Suspended && status.error == TransferError::None) {
    status = service.RestoreTransfer(id);
  }
  return true;
}

int RunResume(const CommandLine& line) {
  Client client(line);
  auto service = client.MakeService(false);
  const std::string& id = line.transfer.transferId;
  TransferStatus status;
  if (!RestoreStored(client, *service, id, status)) return 1;
  std::cout << id << std::endl;
  TransferStatus last;
  const FollowEnd end = Follow(client, *service, id, std::string(), line.transfer.retries, last);
  return Finish(client, end, last);
}

// Removes a file and the folders it leaves empty, never above the destination.
void RemoveAndPrune(const fs::path& destination, const std::string& relative) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(destination, ec);
  fs::path path = fs::weakly_canonical(root / relative, ec);
  const auto [end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (ec || end != root.end() || path == root) return;  // outside the destination
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  fs::remove(path, ec);
  for (path = path.parent_path(); path != root && fs::is_empty(path, ec); path = path.parent_path())
    fs::remove(path, ec);
}

int RunCancel(const CommandLine& line) {
  Client client(line);
  auto service = client.MakeService(false);
  const std::string& id = line.transfer.transferId;
  const TransferStatus stored = service->GetTransferStatus(id);
  if (stored.state == TransferState::Unknown) {
    std::cerr << "kiv cancel: no stored transfer " << id << "\n";
    return 1;
  }
  // The files to delete come from the package manifest: the engine knows only the files a run
  // of its own wrote, and a stored transfer's new run has written none yet.
  std::vector<std::string> files;
  if (line.transfer.deleteFiles) {
    try {
      const auto package = service->GetBehavior().packageManifestFactory->Get(
          kiv::GetPackageManifestWork::PackageLocator(stored.packageId, stored.versionId));
      for (const auto& file : package->GetFiles()) files.push_back(file->GetPath());
    } catch (const std::exception& e) {
      std::cerr << "kiv cancel: cannot read the package's file list, nothing was canceled: "
                << e.what() << "\n";
      return 1;
    }
  }
  // Cancel leaves a Suspended transfer as it is (it has ended): Restore it first, so that the
  // cancel ends it and removes its record.
  TransferStatus status = stored;
  if (!RestoreStored(client, *service, id, status)) return 1;
  status = service->CancelTransfer(id, false);
  if (status.state != TransferState::Canceled) {
    std::cerr << "kiv cancel: transfer " << id << " could not be canceled (state "
              << StateName(status.state) << ")\n";
    return 1;
  }
  for (const auto& file : files) RemoveAndPrune(stored.destPath, file);
  client.Say("canceled " + id + (files.empty() ? "" : "; its files were deleted"));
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
  }
  return 0;
}

int RunPublishNodes(const CommandLine& line) {
  const auto path =
      kiv::publish::NodeListPublisher().Publish(line.nodesRoot, line.nodesPartnerId, line.nodes);
  if (!line.engine.quiet) {
    std::cout << "published " << line.nodes.size() << " nodes for " << line.nodesPartnerId << ": "
              << path.string() << "\n";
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
      case Command::Get:
        Interrupts();
        return RunGet(line);
      case Command::Verify:
        Interrupts();
        return RunVerify(line);
      case Command::Transfers:
        return RunTransfers(line);
      case Command::Resume:
        Interrupts();
        return RunResume(line);
      case Command::Cancel:
        Interrupts();
        return RunCancel(line);
      case Command::None:
        break;
    }
  } catch (const kiv::publish::PublishException& e) {
    std::cerr << "kiv " << name << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kiv " << name << ": unexpected failure: " << e.what() << "\n";
    return 1;
  }
  std::cerr << kiv::cli::UsageText(Command::None);
  return 2;
}
