// The downloader's only window: the language choice, then the two transfers of a run (the
// application package and its skin) with the application's progress and time remaining, error
// boxes, and the launch of the downloaded program once both have completed. What it shows goes
// through a DialogView, what it starts and writes through a DialogPlatform; the transfer monitor
// calls it back on the monitor's thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kiv/transfer/transfer_monitor_callback.h"
#include "kiv/updater/dialog_platform.h"
#include "kiv/updater/dialog_view.h"
#include "kiv/updater/updater_parameters.h"

namespace kiv {
class TransferContract;
}
namespace kiv::locale {
class SimpleLocale;
}

namespace kiv::updater {

class UpdaterMessages;

class Dialog : public TransferMonitorCallback, private DialogViewEvents {
 public:
  // Asks the transfer monitor to watch a transfer for a callback (TransferMonitor::Watch).
  using WatchFunction = std::function<void(const std::string&, TransferMonitorCallback*)>;

  // None of the pointers is owned; each must outlive the dialog's use of it.
  Dialog(TransferContract* service, WatchFunction watch, locale::SimpleLocale* locale,
         UpdaterParameters parameters, const UpdaterMessages* messages,
         std::unique_ptr<DialogView> view, DialogPlatform platform);
  ~Dialog() override;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // The process-wide dialog; it lives until the process ends. A second call raises
  // std::logic_error.
  static Dialog* CreateSingleton(TransferContract* service, WatchFunction watch,
                                 locale::SimpleLocale* locale, UpdaterParameters parameters,
                                 const UpdaterMessages* messages, std::unique_ptr<DialogView> view,
                                 DialogPlatform platform);
  // std::logic_error before CreateSingleton.
  static Dialog* GetSingleton();

  // Shows the dialog and returns when it has ended; does nothing when it ran before.
  void Run();
  // Ends the dialog from any thread.
  void Close();
  // The error box with the translated text for the error, then the dialog closes.
  void ShowError(TransferError error);
  // The error box with a translated text, then the dialog closes. Only the first error of a
  // run is shown, and none after the dialog has ended: one failure means one box.
  void ShowErrorText(const std::string& text);

  // 1 when the run ended on an error that the user was shown, else 0.
  int ExitStatus() const;

  void OnTransferProgress(const TransferStatus& status) override;
  void OnTransferReady(const TransferStatus& status) override;
  void OnTransferError(const TransferStatus& status) override;
  void OnTransferEnded(const TransferStatus& status) override;

 private:
  void OnViewOpened() override;
  void OnLanguageChosen(int index) override;
  void OnViewCancelled() override;

  // Opened and closed again: nothing more is shown or started.
  bool EndedLocked() const { return running_ && !open_; }
  std::string ProductName() const;
  void UpdateTexts();
  void StartTransfers();
  // Claims the transfer's destination unless it holds it already: true once held. False when
  // another program holds it (the transfer is watched again, so the claim is asked for again at
  // the monitor's next look) or when it cannot be claimed (the error box is shown).
  bool ClaimDestination(const TransferStatus& status, bool isSkin, const std::string& folder);
  // Places the shortcut, writes the command line to the work log and runs the downloaded
  // program until it exits; false when it could not be started.
  bool Launch(const std::string& applicationRunFile, const std::string& skinRunFile);

  mutable std::mutex mutex_;
  TransferContract* const service_;
  const WatchFunction watch_;
  const DialogPlatform platform_;
  locale::SimpleLocale* const locale_;
  const UpdaterParameters parameters_;
  const UpdaterMessages* const messages_;
  const std::unique_ptr<DialogView> view_;
  // Guarded by mutex_.
  bool running_ = false;
  bool open_ = false;
  std::string applicationRunFile_;
  std::string skinRunFile_;
  std::string applicationTransferId_;
  std::string skinTransferId_;
  bool applicationComplete_ = false;
  bool skinComplete_ = false;
  bool transfersStarted_ = false;
  bool launched_ = false;
  bool errorShown_ = false;
  // The claims on the two destinations, each held from its transfer's start to its end.
  std::shared_ptr<void> applicationClaim_;
  std::shared_ptr<void> skinClaim_;
  // Whether the wait for a destination another program holds went to the work log.
  bool applicationWaitLogged_ = false;
  bool skinWaitLogged_ = false;
};

}  // namespace kiv::updater
