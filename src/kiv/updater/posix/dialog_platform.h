// The dialog's platform on Linux: the POSIX file system, programs started with posix_spawn and
// freedesktop launchers as shortcuts.
#pragma once

#include "kiv/updater/dialog_platform.h"

namespace kiv::updater::posix {

// log: where the launch and other dialog events go (may be empty).
DialogPlatform MakeDialogPlatform(std::function<void(const DialogPlatform::LogFields&)> log = {});

}  // namespace kiv::updater::posix
