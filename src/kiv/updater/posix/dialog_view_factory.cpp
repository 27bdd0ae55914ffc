// Choosing the dialog's view: a GTK window with a display, else the terminal.
#include "kiv/updater/posix/dialog_view_factory.h"

#include "kiv/updater/posix/terminal_dialog_view.h"
#ifdef KIV_HAVE_GTK
#include "kiv/updater/posix/gtk_dialog_view.h"
#endif

namespace kiv::updater::posix {

std::unique_ptr<DialogView> MakeDialogView() {
#ifdef KIV_HAVE_GTK
  if (std::unique_ptr<DialogView> view = GtkDialogView::Create()) return view;
#endif
  return std::make_unique<TerminalDialogView>();
}

}  // namespace kiv::updater::posix
