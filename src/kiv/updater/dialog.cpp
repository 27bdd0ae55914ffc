// The dialog's decisions: language, transfers, progress, errors and the launch.
#include "kiv/updater/dialog.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "kiv/file/filesystem.h"
#include "kiv/locale/simple_locale.h"
#include "kiv/process/simple_process.h"
#include "kiv/shortcut/simple_shortcut.h"
#include "kiv/transfer/transfer_contract.h"
#include "kiv/updater/command_line.h"
#include "kiv/updater/updater_messages.h"

namespace kiv::updater {

namespace {

std::mutex singletonMutex;
Dialog* singleton = nullptr;

// A run file names a program inside its package: a path that climbs out of the data folder is
// refused rather than started.
bool StaysInside(const std::string& runFile) {
  const std::filesystem::path normal =
      std::filesystem::path(runFile).relative_path().lexically_normal();
  return !normal.empty() && *normal.begin() != "..";
}

}  // namespace

Dialog::Dialog(TransferContract* service, WatchFunction watch, locale::SimpleLocale* locale,
               UpdaterParameters parameters, const UpdaterMessages* messages,
               std::unique_ptr<DialogView> view, DialogPlatform platform)
    : service_(service),
      watch_(std::move(watch)),
      platform_(std::move(platform)),
      locale_(locale),
      parameters_(std::move(parameters)),
      messages_(messages),
      view_(std::move(view)) {}

Dialog::~Dialog() = default;

Dialog* Dialog::CreateSingleton(TransferContract* service, WatchFunction watch,
                                locale::SimpleLocale* locale, UpdaterParameters parameters,
                                const UpdaterMessages* messages, std::unique_ptr<DialogView> view,
                                DialogPlatform platform) {
  std::lock_guard<std::mutex> lock(singletonMutex);
  if (singleton != nullptr) {
    throw std::logic_error("Dialog::CreateSingleton called multiple times");
  }
  singleton = new Dialog(service, std::move(watch), locale, std::move(parameters), messages,
                         std::move(view), std::move(platform));
  return singleton;
}

Dialog* Dialog::GetSingleton() {
  std::lock_guard<std::mutex> lock(singletonMutex);
  if (singleton == nullptr) {
    throw std::logic_error("Dialog::GetSingleton called without CreateSingleton");
  }
  return singleton;
}

void Dialog::Run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return;
    running_ = true;
    open_ = true;
  }
  view_->Run(this);
  // However the view ended, the dialog has ended with it.
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
}

void Dialog::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || !open_) return;
    open_ = false;
  }
  view_->Close();
}

int Dialog::ExitStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errorShown_ ? 1 : 0;
}

std::string Dialog::ProductName() const {
  return parameters_.ProductName(locale_->GetLocaleName());
}

void Dialog::ShowError(TransferError error) {
  ShowErrorText(locale_->Translate(messages_->GetErrorText(error)));
}

void Dialog::ShowErrorText(const std::string& text) {
  const std::string caption = locale_->Format(messages_->GetErrorTitle(), ProductName());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (EndedLocked() || errorShown_) return;
    errorShown_ = true;
  }
  view_->ShowErrorBox(caption, text);
  Close();
}

void Dialog::OnViewOpened() {
  UpdateTexts();
  if (parameters_.languages.empty()) {
    StartTransfers();
    return;
  }
  std::vector<std::string> names;
  for (const auto& [key, name] : parameters_.languages) names.push_back(name);
  view_->ShowLanguageChoice(names);
}

void Dialog::OnLanguageChosen(int index) {
  {
    // One run has one pair of transfers, however often the choice is confirmed.
    std::lock_guard<std::mutex> lock(mutex_);
    if (transfersStarted_) return;
  }
  if (index >= 0 && static_cast<size_t>(index) < parameters_.languages.size()) {
    locale_->SetLocale(parameters_.languages[static_cast<size_t>(index)].first);
  }
  UpdateTexts();
  StartTransfers();
}

void Dialog::OnViewCancelled() { Close(); }

void Dialog::UpdateTexts() {
  view_->SetTitle(locale_->Format(messages_->GetTitle(), ProductName()));
  view_->SetStatusText(locale_->FormatTimeRemaining(-1));
}

void Dialog::StartTransfers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (transfersStarted_) return;
    transfersStarted_ = true;
  }
  view_->ShowProgress();
  const TransferStatus application =
      service_->CreateTransfer(parameters_.partnerId, parameters_.packageId);
  if (application.transferId.empty()) {
    // Nothing would ever report on a transfer that does not exist; waiting would be forever.
    ShowError(application.error == TransferError::None ? TransferError::InternalError
                                                       : application.error);
    return;
  }
  const TransferStatus skin = service_->CreateTransfer(
      parameters_.skinPartnerId, parameters_.SkinPackageId(locale_->GetLocaleName()),
      parameters_.skinVersion);
  if (skin.transferId.empty()) {
    ShowError(skin.error == TransferError::None ? TransferError::InternalError : skin.error);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    applicationTransferId_ = application.transferId;
    skinTransferId_ = skin.transferId;
  }
  watch_(application.transferId, this);
  watch_(skin.transferId, this);
}

void Dialog::OnTransferProgress(const TransferStatus& status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || !open_ || status.transferId != applicationTransferId_ ||
        status.state != TransferState::Transferring || status.error != TransferError::None) {
      return;
    }
  }
  // Without a total there is no fraction to show; the bar stays where it is.
  if (status.totalBytes != 0) {
    const double position = std::trunc(static_cast<double>(status.progressBytes) * 100.0 /
                                       static_cast<double>(status.totalBytes));
    view_->SetProgress(position > 100.0 ? 100 : static_cast<int>(position));
  }
  view_->SetStatusText(locale_->FormatTimeRemaining(status.secondsRemaining));
}

void Dialog::OnTransferReady(const TransferStatus& status) {
  bool isSkin = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (EndedLocked()) return;
    isSkin = status.transferId == skinTransferId_;
  }
  const std::string folder =
      isSkin ? parameters_.SkinFolder(locale_->GetLocaleName()) : parameters_.dataFolder;
  if (!platform_.filesystem || !platform_.filesystem->EnsureDirectoryNoThrow(folder)) {
    ShowError(TransferError::FileAccessError);
    return;
  }
  if (!ClaimDestination(status, isSkin, folder)) return;
  service_->StartTransfer(status.transferId, folder);
  watch_(status.transferId, this);
}

bool Dialog::ClaimDestination(const TransferStatus& status, bool isSkin,
                              const std::string& folder) {
  if (!platform_.claimFolder) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isSkin ? skinClaim_ : applicationClaim_) return true;
  }
  DialogPlatform::FolderClaim claim = platform_.claimFolder(folder);
  if (claim.held) {
    std::lock_guard<std::mutex> lock(mutex_);
    (isSkin ? skinClaim_ : applicationClaim_) = std::move(claim.held);
    return true;
  }
  if (!claim.failure.empty()) {
    if (platform_.log) {
      platform_.log({{"event", "DestinationUnclaimed"}, {"folder", folder},
                     {"reason", claim.failure}});
    }
    ShowError(TransferError::FileAccessError);
    return false;
  }
  // Another download writes into the folder: this transfer stays initialized, the progress stays
  // at its start, and the claim is asked for again when the monitor next looks at it.
  bool logWait = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool& logged = isSkin ? skinWaitLogged_ : applicationWaitLogged_;
    logWait = !logged;
    logged = true;
  }
  if (logWait && platform_.log) {
    platform_.log({{"event", "DestinationBusy"}, {"folder", folder}});
  }
  watch_(status.transferId, this);
  return false;
}

void Dialog::OnTransferError(const TransferStatus& status) { OnTransferEnded(status); }

void Dialog::OnTransferEnded(const TransferStatus& status) {
  TransferError error = TransferError::None;
  bool launch = false;
  std::string applicationRunFile;
  std::string skinRunFile;
  // The ended transfer's claim, dropped outside the dialog's mutex.
  std::shared_ptr<void> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (EndedLocked()) return;
    const bool isApplication = status.transferId == applicationTransferId_;
    const bool isSkin = status.transferId == skinTransferId_;
    if (!isApplication && !isSkin) return;
    // The transfer writes no more: its destination is free for others (the launch that may
    // follow does not write into it through the engine).
    released = std::move(isSkin ? skinClaim_ : applicationClaim_);
    if (status.error != TransferError::None) {
      error = status.error;
    } else if (status.state == TransferState::Completed) {
      if (isApplication) {
        applicationComplete_ = true;
        applicationRunFile_ = status.runPath;
      }
      if (isSkin) {
        skinComplete_ = true;
        skinRunFile_ = status.runPath;
      }
      // The launch happens once, on the second of the two completions.
      if (applicationComplete_ && skinComplete_ && !launched_) {
        launched_ = true;
        launch = true;
        applicationRunFile = applicationRunFile_;
        skinRunFile = skinRunFile_;
      }
    }
  }
  if (error != TransferError::None) {
    ShowError(error);
    return;
  }
  if (!launch) return;
  if (Launch(applicationRunFile, skinRunFile)) {
    Close();
  } else {
    ShowErrorText(locale_->Format(messages_->GetLaunchFailedText(), ProductName()));
  }
}

bool Dialog::Launch(const std::string& applicationRunFile, const std::string& skinRunFile) {
  try {
    const std::string localeName = locale_->GetLocaleName();
    view_->ShowLaunching(locale_->Format(messages_->GetLaunchingText(), ProductName()));

    // A shortcut back to the updater; the launch goes on without it.
    if (platform_.makeShortcut) {
      if (auto shortcut = platform_.makeShortcut(
              parameters_.LaunchPackageId(localeName),
              file::Filesystem::Join(parameters_.dataFolder, "shortcuts").string())) {
        shortcut->CreateShortcut(parameters_.programPath);
      }
    }

    if (!StaysInside(applicationRunFile) || !platform_.makeProcess) return false;
    const std::string program =
        file::Filesystem::Join(parameters_.dataFolder, applicationRunFile).string();
    const CommandLine commandLine = BuildCommandLine(parameters_, localeName, skinRunFile);
    // The command line as the launched program is given it goes to the work log, where a
    // support request can find what was started and with which package and version.
    if (platform_.log) {
      platform_.log(
          {{"event", "Launch"}, {"program", program}, {"commandLine", commandLine.ToString()}});
    }
    const std::unique_ptr<process::SimpleProcess> process = platform_.makeProcess(program);
    return process && process->RunProcess(true, parameters_.elevate, commandLine.ToArguments());
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kiv::updater
