// The dialog as a small fixed-size GTK 3 window, centred, with the language prompt, list and
// OK, the progress bar, the time remaining, a pulsing bar for the launch and modal error boxes.
// GTK runs on the thread that created the view; calls from other threads are handed to it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv/updater/dialog_view.h"

typedef struct _GMainLoop GMainLoop;
typedef struct _GtkWidget GtkWidget;

namespace kiv::updater::posix {

class GtkDialogView : public DialogView {
 public:
  // The name of the error box's icon, for finding it.
  static constexpr const char* kErrorIcon = "error-icon";

  // The view, or null when there is no display (neither DISPLAY nor WAYLAND_DISPLAY) or GTK
  // cannot start. The calling thread becomes the view's GTK thread.
  static std::unique_ptr<GtkDialogView> Create();
  ~GtkDialogView() override;

  void Run(DialogViewEvents* events) override;
  void Close() override;
  void SetTitle(const std::string& title) override;
  void ShowLanguageChoice(const std::vector<std::string>& names) override;
  void ShowProgress() override;
  void SetProgress(int position) override;
  void SetStatusText(const std::string& text) override;
  void ShowLaunching(const std::string& text) override;
  // From another thread while the window runs, waits for the user's answer; from another thread
  // when no window runs, nobody could answer, so the text goes to standard error instead.
  void ShowErrorBox(const std::string& caption, const std::string& text) override;

  // The top-level window (for tests and screenshots); its controls are named by their ids.
  GtkWidget* window() const { return window_; }

 private:
  GtkDialogView();
  bool OnGtkThread() const { return std::this_thread::get_id() == gtkThread_; }
  // Runs task on the GTK thread: now when called there, else queued while the window runs, else
  // dropped (nothing is shown any more). Answers whether it ran or was queued.
  bool Post(std::function<void()> task);
  void ShowErrorBoxNow(const std::string& caption, const std::string& text);
  void StopPulse();

  static void OnOkClicked(GtkWidget* button, void* self);
  static int OnDeleteEvent(GtkWidget* window, void* event, void* self);
  static int OnKeyPress(GtkWidget* window, void* event, void* self);
  static int OnPulse(void* self);

  const std::thread::id gtkThread_;
  GMainLoop* loop_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* prompt_ = nullptr;
  GtkWidget* languageList_ = nullptr;
  GtkWidget* okButton_ = nullptr;
  GtkWidget* progressBar_ = nullptr;
  GtkWidget* launchBar_ = nullptr;
  GtkWidget* statusText_ = nullptr;
  unsigned pulseSource_ = 0;
  DialogViewEvents* events_ = nullptr;

  std::mutex mutex_;
  // Guarded by mutex_.
  bool closed_ = false;
  bool loopRunning_ = false;
};

}  // namespace kiv::updater::posix
