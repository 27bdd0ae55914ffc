// An updater application: its texts, the catalogs it registers for its languages, and the run
// that builds the engine, follows the dialog to its end and tears everything down again.
#pragma once

#include <memory>

namespace kiv::locale::posix {
class EmbeddedMessageCatalog;
}

namespace kiv::updater {
class DialogView;
class UpdaterMessages;
struct BuildProfile;
struct UpdaterParameters;
}  // namespace kiv::updater

namespace kiv::updater::posix {

class Updater {
 public:
  virtual ~Updater() = default;
  virtual const UpdaterMessages& GetMessages() const = 0;
  // Registers locale names with the ids of the catalogs compiled into the program.
  virtual void RegisterCatalogs(locale::posix::EmbeddedMessageCatalog& catalog) const = 0;

  // One run on the calling (main) thread: the catalog and locale, the engine over the profile's
  // endpoints, the transfer monitor, the dialog shown through view, the data folder check and
  // the dialog's run; then the monitor, the engine and the locale go, in that order. Returns the
  // exit status: 1 when the run ended on an error that the user was shown, else 0.
  int Run(const UpdaterParameters& parameters, const BuildProfile& profile,
          std::unique_ptr<DialogView> view) const;
};

}  // namespace kiv::updater::posix
