// The updater's run sequence: everything a run needs is built here and torn down in the reverse
// order once the dialog has ended.
#include "kiv/updater/posix/updater.h"

#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "kiv/engine/engine_container.h"
#include "kiv/engine/transfer_service.h"
#include "kiv/analytics/track_event_work.h"
#include "kiv/file/filesystem.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/locale/custom_boost_locale.h"
#include "kiv/locale/posix/embedded_message_catalog.h"
#include "kiv/transfer/transfer_monitor.h"
#include "kiv/updater/build_profile.h"
#include "kiv/updater/dialog_view.h"
#include "kiv/updater/dialog.h"
#include "kiv/updater/posix/dialog_platform.h"
#include "kiv/updater/profile_keys.h"
#include "kiv/updater/trusted_key.h"
#include "kiv/updater/updater_messages.h"
#include "kiv/updater/updater_parameters.h"

namespace kiv::updater::posix {

int Updater::Run(const UpdaterParameters& parameters, const BuildProfile& profile,
                 std::unique_ptr<DialogView> view) const {
  const UpdaterMessages& messages = GetMessages();
  locale::posix::EmbeddedMessageCatalog catalog(
      messages.GetCatalogDomain(),
      [&profile](int resourceId) -> std::string_view { return profile.Catalog(resourceId); });
  RegisterCatalogs(catalog);
  // The empty name selects the user's default locale; a language table starts from its default.
  locale::CustomBoostLocale locale(&catalog, std::string());
  if (!parameters.languages.empty()) locale.SetLocale(parameters.DefaultLocale());

  EngineSettings settings = parameters.ToEngineSettings(profile.EngineDefaults());
  // A build or profile file that names a publisher key downloads only what that key signed; when
  // the key cannot be read it downloads nothing at all.
  std::string keyProblem;
  std::string stateProblem;
  bool stateMadeNow = false;
  try {
    ApplyProfileKey(profile, parameters, settings);
    ApplyTrustedKeyFiles(parameters, settings);
  } catch (const TrustedKeyException& e) {
    keyProblem = e.what();
  }
  if (keyProblem.empty()) {
    // The accepted sequences must be there before anything is fetched: without them an old,
    // validly signed version could be taken back. A state that cannot be made is a storage
    // problem of the data folder.
    try {
      stateMadeNow = PrepareTrustState(settings);
    } catch (const TrustedKeyException& e) {
      stateProblem = e.what();
    }
  }
  auto service = std::make_unique<TransferService>(std::make_unique<EngineContainer>(settings));
  auto monitor = std::make_unique<TransferMonitor>(service.get());
  monitor->Start();
  file::Filesystem* const fileSystem = service->GetBehavior().filesystem;

  // The dialog's events (the launch and its command line) go to the run's work log.
  LogManager* const log = service->GetBehavior().logManager;
  auto writeLog = [log](const DialogPlatform::LogFields& fields) {
    if (log == nullptr) return;
    const std::shared_ptr<TrackEventWork> event = log->CreateEvent(LogManager::kImportant);
    if (!event) return;
    for (const auto& [key, value] : fields) event->GetParams().put(key, value);
    log->PostEvent(event);
  };

  TransferMonitor* const watcher = monitor.get();
  Dialog* const dialog = Dialog::CreateSingleton(
      service.get(),
      [watcher](const std::string& transferId, TransferMonitorCallback* callback) {
        watcher->Watch(transferId, callback);
      },
      &locale, parameters, &messages, std::move(view), MakeDialogPlatform(std::move(writeLog)));

  if (stateMadeNow) {
    // A first run, or a state that was lost: until a version is accepted again, only the
    // statements' expiry stands against an old version.
    std::cerr << "kemba-updater: no earlier accepted versions are known (first run or lost "
                 "state); the trust state starts again in "
              << settings.sequenceStateFolder << "\n";
    writeLog({{"event", "TrustStateCreated"}, {"folder", settings.sequenceStateFolder}});
  }
  if (!stateProblem.empty()) {
    std::cerr << "kemba-updater: " << stateProblem << "\n";
    writeLog({{"event", "TrustStateUnusable"}, {"reason", stateProblem}});
    dialog->ShowError(TransferError::FileAccessError);
  } else if (!keyProblem.empty()) {
    std::cerr << "kemba-updater: " << keyProblem << "\n";
    writeLog({{"event", "TrustedKeyUnusable"}, {"reason", keyProblem}});
    dialog->ShowError(TransferError::ContentError);
  } else if (fileSystem != nullptr && fileSystem->EnsureDirectoryNoThrow(parameters.dataFolder)) {
    dialog->Run();
  } else {
    dialog->ShowError(TransferError::FileAccessError);
  }
  const int status = dialog->ExitStatus();

  // The monitor's thread calls the dialog, which uses the service: it goes first.
  monitor.reset();
  service.reset();
  return status;
}

}  // namespace kiv::updater::posix
