// Chooses how the dialog is shown: a GTK window when a display is available, else the terminal.
#pragma once

#include <memory>

#include "kiv/updater/dialog_view.h"

namespace kiv::updater::posix {

// Call on the main thread: it becomes the view's thread.
std::unique_ptr<DialogView> MakeDialogView();

}  // namespace kiv::updater::posix
