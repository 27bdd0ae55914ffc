// Runs the GTK view for real (under Xvfb in the tests): a "monitor" thread moves the bar, sets
// the text and waits for an error box that the probe answers; the window's controls are checked
// by name and the window is saved as a PNG. Exit 0 when all holds, 1 on a failed check, 77 when
// there is no display.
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

int failures = 0;

void Check(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  ++failures;
}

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

bool Visible(GtkWidget* window, const char* name) {
  GtkWidget* widget = FindNamed(window, name);
  return widget != nullptr && gtk_widget_get_visible(widget);
}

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

struct Probe;
void Monitor(Probe* probe);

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

  std::thread monitor;

 private:
  GtkDialogView* view_;
  Probe* probe_;
};

struct Probe {
  GtkDialogView* view;
  const char* screenshotPath;
  std::atomic<int> stage{0};
  std::atomic<bool> answered{false};
};

// The monitor thread: updates from off the GTK thread, then an error box it waits for.
void Monitor(Probe* probe) {
  probe->view->SetProgress(42);
  probe->view->SetStatusText("3 minutes remaining");
  probe->stage = 1;
  while (probe->stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  probe->stage = 3;
  probe->view->ShowErrorBox("Corvan Update (North) Error", "Something failed.");
  probe->answered = probe->stage == 4;
  probe->view->Close();
}

// Polls on the GTK thread: takes the screenshot once the monitor thread's updates have been
// drawn, then answers the error box the monitor thread waits on.
gboolean Poll(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GtkWidget* window = probe->view->window();
  if (probe->stage == 1) {
    GtkWidget* bar = FindNamed(window, DialogView::kProgressBar);
    GtkWidget* text = FindNamed(window, DialogView::kStatusText);
    Check(bar != nullptr && text != nullptr, "controls 1001 and 1002 exist");
    if (bar == nullptr || text == nullptr) return G_SOURCE_REMOVE;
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
    Check(gtk_window_get_icon_list(GTK_WINDOW(window)) != nullptr, "window icon set");
    while (gtk_events_pending()) gtk_main_iteration();
    Screenshot(window, probe->screenshotPath);
    probe->stage = 2;
    return G_SOURCE_CONTINUE;
  }
  if (probe->stage == 3) {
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
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
      probe->stage = 4;
    }
    g_list_free(toplevels);
  }
  return probe->stage == 4 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCREENSHOT.png\n", argv[0]);
    return 2;
  }
  std::unique_ptr<GtkDialogView> view = GtkDialogView::Create();
  if (view == nullptr) return 77;
  Probe probe{view.get(), argv[1]};
  Events events(view.get(), &probe);
  g_timeout_add(50, &Poll, &probe);

  // Bounded: a probe that hangs is a failure, not a stuck test run.
  g_timeout_add_seconds(
      30,
      [](gpointer data) -> gboolean {
        std::fprintf(stderr, "probe timed out at stage %d\n",
                     static_cast<Probe*>(data)->stage.load());
        std::_Exit(1);
      },
      &probe);
  view->Run(&events);
  if (events.monitor.joinable()) events.monitor.join();
  Check(probe.answered, "the monitor thread waited for the answer");
  return failures == 0 ? 0 : 1;
}
