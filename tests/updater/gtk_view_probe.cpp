// Runs the GTK view for real (under Xvfb in the tests). First the progress: a "monitor" thread
// moves the bar, sets the text and waits for an error box that the probe answers; the window's
// controls are checked by name and the window is saved as a PNG. Then the language choice: the
// list, a choice confirmed with OK, and the close box. Exit 0 when all holds, 1 on a failed
// check, 77 when there is no display.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "kiv/updater/posix/gtk_dialog_view.h"

namespace {

using kiv::updater::DialogView;
using kiv::updater::DialogViewEvents;
using kiv::updater::posix::GtkDialogView;

// Count of failed checks for the whole probe run; main turns any nonzero count into exit status 1.
// Checks never stop the run, so one run reports every failing check on stderr.
int failures = 0;

// Records a failure and lets the caller go on. Callers that cannot continue without the checked
// value return on their own after calling it.
void Check(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  ++failures;
}

// Depth-first search by widget name. It tests the widget itself before its children and descends
// only into containers. It returns the first match in child order, or nullptr. Only the GList
// returned by gtk_container_get_children is freed, not the widgets in it.
GtkWidget* FindNamed(GtkWidget* widget, const std::string& name) {
  if (name == gtk_widget_get_name(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = FindNamed(GTK_WIDGET(child->data), name);
  }
  g_list_free(children);
  return found;
}

// False both for a hidden widget and for a name that is not found. A "!Visible" check therefore
// also holds when the control does not exist at all.
bool Visible(GtkWidget* window, const char* name) {
  GtkWidget* widget = FindNamed(window, name);
  return widget != nullptr && gtk_widget_get_visible(widget);
}

// Copies what the window has drawn, at its current size, from its GdkWindow into a pixbuf and
// saves it as PNG. The widget must already be realized so that gtk_widget_get_window gives a
// window. Failures only add to the failure count.
void Screenshot(GtkWidget* window, const char* path) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  const int width = gdk_window_get_width(gdkWindow);
  const int height = gdk_window_get_height(gdkWindow);
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, width, height);
  Check(picture != nullptr, "screenshot taken");
  if (picture == nullptr) return;
  GError* error = nullptr;
  Check(gdk_pixbuf_save(picture, path, "png", &error, nullptr), "screenshot saved");
  if (error != nullptr) g_error_free(error);
  g_object_unref(picture);
}

// Declared ahead because Events starts the monitor thread with a Probe, and both are defined below
// it.
struct Probe;
void Monitor(Probe* probe);

// Events for the progress phase. Opening the view sets the title, the status and the progress
// layout on the GTK thread, then starts the monitor thread. Cancelling closes the view.
class Events : public DialogViewEvents {
 public:
  Events(GtkDialogView* view, Probe* probe) : view_(view), probe_(probe) {}
  void OnViewOpened() override {
    view_->SetTitle("Corvan Update (North)");
    view_->SetStatusText("Calculating time remaining");
    view_->ShowProgress();
    // Callbacks start once the window runs, as they do when the dialog starts its transfers.
    monitor = std::thread(Monitor, probe_);
  }
  void OnLanguageChosen(int) override {}
  void OnViewCancelled() override { view_->Close(); }

  // Public so that RunProgressPhase can join it after Run returns. A std::thread still joinable
  // when it is destroyed calls std::terminate.
  std::thread monitor;

 private:
  GtkDialogView* view_;
  Probe* probe_;
};

// Shared by the GTK thread (Poll) and the monitor thread. stage is their handshake: the monitor
// sets 1, 3 and 5, and Poll sets 2, 4 and 6. Each side waits for the other's value, so it is
// atomic.
struct Probe {
  GtkDialogView* view;
  const char* screenshotPath;
  std::atomic<int> stage{0};
  std::atomic<bool> answered{false};
};

// The monitor thread: updates from off the GTK thread, then an error box it waits for.
void Monitor(Probe* probe) {
  // Both calls come from the monitor thread, not the GTK thread. Poll checks later that they
  // reached the widgets.
  probe->view->SetProgress(42);
  probe->view->SetStatusText("3 minutes remaining");
  // Stage 1 only says the calls were made. Poll keeps waiting until the bar actually shows the new
  // fraction.
  probe->stage = 1;
  while (probe->stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  probe->view->ShowLaunching("Launching Corvan Update (North)");
  probe->stage = 3;
  while (probe->stage != 4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Stage 5 is set before the call because ShowErrorBox does not return until the box is answered.
  // Poll sees stage 5, answers the box and sets 6.
  probe->stage = 5;
  probe->view->ShowErrorBox("Corvan Update (North) Error", "Something failed.");
  // True only if stage was already 6 when ShowErrorBox returned. That means the call waited for
  // Poll's answer instead of returning at once.
  probe->answered = probe->stage == 6;
  // Closing from this thread ends view->Run, after which RunProgressPhase joins the thread.
  probe->view->Close();
}

// Polls on the GTK thread: takes the screenshot once the monitor thread's updates have been
// drawn, checks the launch state, then answers the error box the monitor thread waits on.
gboolean Poll(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GtkWidget* window = probe->view->window();
  // Stage 1: the monitor's updates have been issued but may not be drawn yet.
  if (probe->stage == 1) {
    GtkWidget* bar = FindNamed(window, DialogView::kProgressBar);
    GtkWidget* text = FindNamed(window, DialogView::kStatusText);
    Check(bar != nullptr && text != nullptr, "controls 1001 and 1002 exist");
    // Removing the timeout leaves stage at 1, so the monitor keeps waiting until main's 60-second
    // watchdog exits with status 1.
    if (bar == nullptr || text == nullptr) return G_SOURCE_REMOVE;
    // SetProgress(42) should give a fraction of 0.42. Anything below 0.41 means the update has not
    // landed, so Poll waits for the next tick. The margin keeps the comparison from depending on
    // exact floating-point values.
    if (gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)) < 0.41) return G_SOURCE_CONTINUE;
    Check(std::string(gtk_label_get_text(GTK_LABEL(text))) == "3 minutes remaining",
          "1002 shows the time remaining");
    Check(std::string(gtk_window_get_title(GTK_WINDOW(window))) == "Corvan Update (North)",
          "window title");
    Check(!gtk_window_get_resizable(GTK_WINDOW(window)), "fixed size");
    Check(Visible(window, DialogView::kProgressBar) && Visible(window, DialogView::kStatusText),
          "progress shown");
    Check(!Visible(window, DialogView::kLanguageList) &&
              !Visible(window, DialogView::kLanguageOk) &&
              !Visible(window, DialogView::kLanguagePrompt) &&
              !Visible(window, DialogView::kLaunchBar),
          "language controls and launch bar hidden");
    // g_list_free frees only the list; the icons stay owned by the window.
    GList* icons = gtk_window_get_icon_list(GTK_WINDOW(window));
    Check(g_list_length(icons) == 6, "window icon set in six sizes");
    g_list_free(icons);
    while (gtk_events_pending()) gtk_main_iteration();
    Screenshot(window, probe->screenshotPath);
    // Releases the monitor thread to call ShowLaunching.
    probe->stage = 2;
    return G_SOURCE_CONTINUE;
  }
  // Stage 3: waits until the launch bar is shown, then checks that it took the place of the
  // progress bar.
  if (probe->stage == 3) {
    if (!Visible(window, DialogView::kLaunchBar)) return G_SOURCE_CONTINUE;
    Check(!Visible(window, DialogView::kProgressBar), "the launch bar replaces the progress bar");
    GtkWidget* text = FindNamed(window, DialogView::kStatusText);
    Check(std::string(gtk_label_get_text(GTK_LABEL(text))) == "Launching Corvan Update (North)",
          "1002 shows the launching text");
    // Releases the monitor thread to open the error box.
    probe->stage = 4;
    return G_SOURCE_CONTINUE;
  }
  // Stage 5: looks among all toplevels for a visible message dialog, which is the box the monitor
  // thread is blocked on. Until the box appears, stage stays 5 and the timeout keeps polling.
  if (probe->stage == 5) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        continue;
      }
      Check(std::string(gtk_window_get_title(GTK_WINDOW(item->data))) ==
                "Corvan Update (North) Error",
            "error box caption");
      Check(gtk_window_get_transient_for(GTK_WINDOW(item->data)) == GTK_WINDOW(window),
            "error box owned by the window");
      GtkWidget* icon = FindNamed(GTK_WIDGET(item->data), GtkDialogView::kErrorIcon);
      const char* iconName = nullptr;
      if (icon != nullptr && GTK_IS_IMAGE(icon)) {
        gtk_image_get_icon_name(GTK_IMAGE(icon), &iconName, nullptr);
      }
      Check(icon != nullptr && gtk_widget_get_visible(icon) && iconName != nullptr &&
                std::string(iconName) == "dialog-error",
            "error box shows the error icon");
      // Answering with OK is what lets ShowErrorBox return in the monitor thread.
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
      probe->stage = 6;
    }
    g_list_free(toplevels);
  }
  // Keeps polling until the error box has been answered, then removes this timeout.
  return probe->stage == 6 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Events for the language phase. It records the chosen index, switches to progress on a choice,
// and counts cancellations.
class LanguageEvents : public DialogViewEvents {
 public:
  explicit LanguageEvents(GtkDialogView* view) : view_(view) {}
  void OnViewOpened() override {
    // The literal is split after \xA7 because a hex escape would otherwise absorb the following
    // "a" as one more hex digit. The pieces join into the UTF-8 bytes of the entry.
    view_->ShowLanguageChoice({"Deutsch",
                               "Fran\xC3\xA7"
                               "ais",
                               "Italiano"});
  }
  void OnLanguageChosen(int index) override {
    chosen = index;
    view_->ShowProgress();
  }
  void OnViewCancelled() override {
    ++cancelled;
    view_->Close();
  }
  // -2 is distinct from every index, including -1, so a missing OnLanguageChosen call shows up in
  // the check.
  int chosen = -2;
  // Counted so that the close box can be shown to cancel exactly once.
  int cancelled = 0;

 private:
  GtkDialogView* view_;
};

// Only touched on the GTK thread, so stage needs no atomic.
struct LanguageProbe {
  GtkDialogView* view;
  LanguageEvents* events;
  int stage = 0;
};

// On the GTK thread: checks the offered list, picks the second entry and confirms it, then
// closes the window with its close box.
gboolean PollLanguage(gpointer data) {
  auto* probe = static_cast<LanguageProbe*>(data);
  GtkWidget* window = probe->view->window();
  // Waits until the window is mapped before inspecting or clicking its controls.
  if (!gtk_widget_get_mapped(window)) return G_SOURCE_CONTINUE;
  if (probe->stage == 0) {
    GtkWidget* list = FindNamed(window, DialogView::kLanguageList);
    GtkWidget* ok = FindNamed(window, DialogView::kLanguageOk);
    Check(list != nullptr && ok != nullptr, "controls 1004 and 1005 exist");
    if (list == nullptr || ok == nullptr) return G_SOURCE_REMOVE;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(list));
    Check(gtk_tree_model_iter_n_children(model, nullptr) == 3, "three languages offered");
    Check(gtk_combo_box_get_active(GTK_COMBO_BOX(list)) == 0, "the first is selected");
    // Selects the second entry, which the view's OK handler should then report as index 1.
    gtk_combo_box_set_active(GTK_COMBO_BOX(list), 1);
    Check(std::string(gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(list))) ==
              "Fran\xC3\xA7"
              "ais",
          "entries keep their order");
    Check(Visible(window, DialogView::kLanguagePrompt) && Visible(window, DialogView::kLanguageOk),
          "language controls shown");
    Check(!Visible(window, DialogView::kProgressBar) && !Visible(window, DialogView::kStatusText),
          "progress hidden while choosing");
    // The click is handled synchronously. chosen can be checked on the next line because
    // OnLanguageChosen has already run inside the click.
    gtk_button_clicked(GTK_BUTTON(ok));
    Check(probe->events->chosen == 1, "OK reports the selected entry");
    Check(Visible(window, DialogView::kProgressBar) && !Visible(window, DialogView::kLanguageList),
          "progress shown after the choice");
    probe->stage = 1;
    // The close box.
    gtk_window_close(GTK_WINDOW(window));
    return G_SOURCE_REMOVE;
  }
  // Any stage other than 0 means the phase is done.
  return G_SOURCE_REMOVE;
}

// Runs the language phase in a fresh view. probe and events live on this stack frame, which
// outlives the timeout because Run blocks until the window closes.
void RunLanguagePhase() {
  std::unique_ptr<GtkDialogView> view = GtkDialogView::Create();
  LanguageEvents events(view.get());
  LanguageProbe probe{view.get(), &events};
  // Poll every 50 ms on the GTK main loop that Run drives.
  g_timeout_add(50, &PollLanguage, &probe);
  view->Run(&events);
  Check(probe.stage == 1, "language phase ran");
  Check(events.cancelled == 1, "the close box ends the window once");
}

// Runs the progress phase in a fresh view, with Poll driving the GTK side of the handshake.
void RunProgressPhase(const char* screenshotPath) {
  std::unique_ptr<GtkDialogView> view = GtkDialogView::Create();
  Probe probe{view.get(), screenshotPath};
  Events events(view.get(), &probe);
  g_timeout_add(50, &Poll, &probe);
  view->Run(&events);
  // Not joinable if OnViewOpened never ran. Joining before events goes out of scope avoids
  // destroying a joinable thread.
  if (events.monitor.joinable()) events.monitor.join();
  Check(probe.answered, "the monitor thread waited for the answer");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCREENSHOT.png\n", argv[0]);
    // Status 2 for wrong usage is kept apart from 1 (failed check) and 77 (no display).
    return 2;
  }
  // A null view means GTK could not open the display. The test maps 77 to a skip. The view made
  // here is only a probe and is destroyed at once.
  if (GtkDialogView::Create() == nullptr) return 77;
  // Bounded: a probe that hangs is a failure, not a stuck test run.
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "probe timed out\n");
        // std::_Exit skips destructors and atexit handlers, so a blocked thread or view cannot
        // keep the process alive.
        std::_Exit(1);
      },
      nullptr);
  // The progress phase runs before the language phase. Both add to the same failure count.
  RunProgressPhase(argv[1]);
  RunLanguagePhase();
  return failures == 0 ? 0 : 1;
}
