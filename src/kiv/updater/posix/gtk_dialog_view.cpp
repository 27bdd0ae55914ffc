// The dialog as a GTK 3 window; calls from other threads are handed to GTK's thread.
#include "kiv/updater/posix/gtk_dialog_view.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <iostream>
#include <utility>

#include "kiv/updater/posix/window_icon.h"

namespace kiv::updater::posix {

namespace {

// The window's width in pixels: the dialog's 199 dialog units of controls plus margins, at the
// usual 1.5 pixels per horizontal unit.
constexpr int kWindowWidth = 330;

// Carries a std::function through GLib's single gpointer argument: Post allocates one with new and
// RunTask deletes it.
struct Task {
  std::function<void()> run;
};

// Takes ownership of the Task that Post queued, so it is freed once it has run; returning
// G_SOURCE_REMOVE makes each idle source fire exactly once.
gboolean RunTask(gpointer data) {
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  task->run();
  return G_SOURCE_REMOVE;
}

// A variable that is set but empty counts as unset, so GTK is not started when neither variable
// names a display.
bool HaveDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

GtkWidget* Named(GtkWidget* widget, const char* name) {
  gtk_widget_set_name(widget, name);
  return widget;
}

// Makes one pixbuf per size in kWindowIconSizes so the window manager can choose one. The drawn
// pixels are tightly packed RGBA rows (for size 16, 64 bytes a row), while a pixbuf row may be
// padded to its rowstride, so rows are copied one at a time.
void SetIcon(GtkWidget* window) {
  GList* icons = nullptr;
  for (const int size : kWindowIconSizes) {
    const std::vector<uint8_t> pixels = DrawWindowIcon(size);
    // Alpha on and 8 bits per sample give 4 bytes per pixel, which matches the drawn buffer's
    // layout.
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    const int stride = gdk_pixbuf_get_rowstride(image);
    guchar* target = gdk_pixbuf_get_pixels(image);
    for (int y = 0; y < size; ++y) {
      std::copy_n(&pixels[static_cast<size_t>(y) * size * 4], size * 4, target + y * stride);
    }
    icons = g_list_append(icons, image);
  }
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  // The window keeps its own references to the icons, so the list's references are dropped here.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

// Only a display check and a successful gtk_init_check lead to a view; the constructor is private,
// so this is the only way to make one.
std::unique_ptr<GtkDialogView> GtkDialogView::Create() {
  if (!HaveDisplay()) return nullptr;
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::unique_ptr<GtkDialogView>(new GtkDialogView());
}

// The constructing thread is taken to be the GTK thread; Post and ShowErrorBox compare against it
// to decide whether to call GTK directly or queue the call.
GtkDialogView::GtkDialogView() : gtkThread_(std::this_thread::get_id()) {
  loop_ = g_main_loop_new(nullptr, FALSE);

  // The window is named like its controls so tests can find it.
  window_ = Named(gtk_window_new(GTK_WINDOW_TOPLEVEL), "101");
  gtk_window_set_title(GTK_WINDOW(window_), "Downloader");
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  // A height of -1 leaves the height to the contents, so only the width is fixed.
  gtk_widget_set_size_request(window_, kWindowWidth, -1);
  SetIcon(window_);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_container_add(GTK_CONTAINER(window_), box);

  prompt_ = Named(gtk_label_new("Please select the language for your download:"), kLanguagePrompt);
  gtk_label_set_xalign(GTK_LABEL(prompt_), 0.0f);
  gtk_box_pack_start(GTK_BOX(box), prompt_, FALSE, FALSE, 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  languageList_ = Named(gtk_combo_box_text_new(), kLanguageList);
  gtk_box_pack_start(GTK_BOX(row), languageList_, TRUE, TRUE, 0);
  okButton_ = Named(gtk_button_new_with_label("OK"), kLanguageOk);
  // Together with gtk_window_set_default below, this lets Enter press OK.
  gtk_widget_set_can_default(okButton_, TRUE);
  gtk_box_pack_start(GTK_BOX(row), okButton_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);

  progressBar_ = Named(gtk_progress_bar_new(), kProgressBar);
  gtk_box_pack_start(GTK_BOX(box), progressBar_, FALSE, FALSE, 0);
  launchBar_ = Named(gtk_progress_bar_new(), kLaunchBar);
  // With OnPulse every 100 ms, the bar moves a twentieth of its width per tick.
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(launchBar_), 0.05);
  gtk_box_pack_start(GTK_BOX(box), launchBar_, FALSE, FALSE, 0);

  statusText_ = Named(gtk_label_new("Calculating time remaining"), kStatusText);
  gtk_label_set_xalign(GTK_LABEL(statusText_), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(statusText_), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(box), statusText_, FALSE, FALSE, 0);

  // Single widgets are shown rather than using gtk_widget_show_all, so the progress and launch
  // bars stay hidden until they are asked for.
  gtk_widget_show(box);
  gtk_widget_show(row);
  // As the window starts: the language controls and the text shown, both bars hidden.
  for (GtkWidget* shown : {prompt_, languageList_, okButton_, statusText_}) gtk_widget_show(shown);

  gtk_window_set_default(GTK_WINDOW(window_), okButton_);
  // Each handler gets this view as its last argument and casts it back.
  g_signal_connect(okButton_, "clicked", G_CALLBACK(&GtkDialogView::OnOkClicked), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkDialogView::OnDeleteEvent), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkDialogView::OnKeyPress), this);
}

// The pulse timer is stopped first so it cannot fire on a view that is being destroyed. The second
// drain handles what destroying the window queued, before the loop is released.
GtkDialogView::~GtkDialogView() {
  StopPulse();
  // Tasks still queued refer to this view: run them while it is whole.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  gtk_widget_destroy(window_);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(loop_);
}

// Queuing is allowed only while loopRunning_ is set, and it is checked under the same mutex that
// Run uses to clear it. Anything queued therefore reaches Run's final drain or the destructor's.
bool GtkDialogView::Post(std::function<void()> task) {
  if (OnGtkThread()) {
    task();
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loopRunning_) return false;
  // At the default priority, so a busy window (redraws, the pulsing bar) cannot starve the
  // hand-over the way it would an idle-priority source.
  g_idle_add_full(G_PRIORITY_DEFAULT, &RunTask, new Task{std::move(task)}, nullptr);
  return true;
}

// closed_ is checked before the loop is marked as running, and again after OnViewOpened, because
// that handler may call Close. In that case the window is never shown.
void GtkDialogView::Run(DialogViewEvents* events) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    loopRunning_ = true;
  }
  events_ = events;
  events->OnViewOpened();
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed = closed_;
  }
  if (!closed) {
    gtk_widget_show(window_);
    // Blocks until the task posted by Close quits the loop.
    g_main_loop_run(loop_);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loopRunning_ = false;
  }
  // What was queued before the window went away still runs (a waiting error box among it).
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Signals that arrive after this point find no events object and are ignored.
  events_ = nullptr;
}

// Only the first call does anything. Before Run, the hiding task either runs now (on the GTK
// thread) or is dropped, and Run then sees closed_ and returns at once.
void GtkDialogView::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  Post([this] {
    StopPulse();
    gtk_widget_hide(window_);
    if (g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
  });
}

void GtkDialogView::SetTitle(const std::string& title) {
  Post([this, title] { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); });
}

void GtkDialogView::ShowLanguageChoice(const std::vector<std::string>& names) {
  // The names are copied into the task because the caller's vector may be gone by the time it runs
  // on the GTK thread.
  Post([this, names] {
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(languageList_));
    for (const std::string& name : names) {
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(languageList_), name.c_str());
    }
    // With an empty list nothing is selected, so OK then reports index -1.
    gtk_combo_box_set_active(GTK_COMBO_BOX(languageList_), names.empty() ? -1 : 0);
    for (GtkWidget* shown : {prompt_, languageList_, okButton_}) {
      gtk_widget_show(shown);
      gtk_widget_set_sensitive(shown, TRUE);
    }
    for (GtkWidget* hidden : {progressBar_, statusText_}) {
      gtk_widget_hide(hidden);
      gtk_widget_set_sensitive(hidden, FALSE);
    }
    gtk_widget_grab_focus(okButton_);
  });
}

void GtkDialogView::ShowProgress() {
  Post([this] {
    for (GtkWidget* shown : {progressBar_, statusText_}) {
      gtk_widget_show(shown);
      gtk_widget_set_sensitive(shown, TRUE);
    }
    for (GtkWidget* hidden : {prompt_, languageList_, okButton_}) {
      gtk_widget_hide(hidden);
      gtk_widget_set_sensitive(hidden, FALSE);
    }
  });
}

void GtkDialogView::SetProgress(int position) {
  // Clamped to 0..100 and then scaled: 150 gives 1.0 and 37 gives 0.37.
  const double fraction = (position < 0 ? 0 : position > 100 ? 100 : position) / 100.0;
  Post([this, fraction] {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar_), fraction);
  });
}

void GtkDialogView::SetStatusText(const std::string& text) {
  Post([this, text] { gtk_label_set_text(GTK_LABEL(statusText_), text.c_str()); });
}

void GtkDialogView::ShowLaunching(const std::string& text) {
  Post([this, text] {
    gtk_widget_hide(progressBar_);
    gtk_widget_show(launchBar_);
    gtk_label_set_text(GTK_LABEL(statusText_), text.c_str());
    // A nonzero pulseSource_ means the timer is already running, so repeated calls start only one.
    if (pulseSource_ == 0) pulseSource_ = g_timeout_add(100, &GtkDialogView::OnPulse, this);
  });
}

// From another thread the call blocks on a promise until the user dismisses the box. The
// shared_ptr keeps the promise alive in the queued copy of the task; when Post refuses, the text
// goes to standard error.
void GtkDialogView::ShowErrorBox(const std::string& caption, const std::string& text) {
  if (OnGtkThread()) {
    ShowErrorBoxNow(caption, text);
    return;
  }
  auto answered = std::make_shared<std::promise<void>>();
  std::future<void> answer = answered->get_future();
  if (!Post([this, caption, text, answered] {
        ShowErrorBoxNow(caption, text);
        answered->set_value();
      })) {
    std::cerr << caption << ": " << text << std::endl;
    return;
  }
  answer.wait();
}

// The box is attached to the window only while the loop runs, the view is not closed and the
// window is visible; otherwise it stands alone, centred on the screen.
void GtkDialogView::ShowErrorBoxNow(const std::string& caption, const std::string& text) {
  bool ownerShown = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ownerShown = loopRunning_ && !closed_;
  }
  // A box raised before the window appeared (a failure while it opens) stands on its own.
  ownerShown = ownerShown && gtk_widget_get_visible(window_);
  GtkWidget* box =
      gtk_message_dialog_new(ownerShown ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL,
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  // GTK 3 no longer draws an icon for the message type by itself; the error box shows the
  // error icon as the user knows it from other programs.
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_name(icon, kErrorIcon);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(icon);
  gtk_window_set_position(GTK_WINDOW(box),
                          ownerShown ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // gtk_dialog_run runs a nested main loop, so queued tasks and the pulse timer keep running while
  // the box waits for OK.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

void GtkDialogView::StopPulse() {
  // Resetting to 0 lets ShowLaunching start the timer again and keeps Close and the destructor
  // from removing it twice.
  if (pulseSource_ == 0) return;
  g_source_remove(pulseSource_);
  pulseSource_ = 0;
}

void GtkDialogView::OnOkClicked(GtkWidget* /*button*/, void* self) {
  auto* view = static_cast<GtkDialogView*>(self);
  if (view->events_ == nullptr) return;
  // The active index is -1 when the list is empty or nothing is selected.
  view->events_->OnLanguageChosen(gtk_combo_box_get_active(GTK_COMBO_BOX(view->languageList_)));
}

int GtkDialogView::OnDeleteEvent(GtkWidget* /*window*/, void* /*event*/, void* self) {
  auto* view = static_cast<GtkDialogView*>(self);
  // A close from the window manager is reported as a cancel, like Escape.
  if (view->events_ != nullptr) view->events_->OnViewCancelled();
  // The window is hidden by Close, not destroyed.
  return TRUE;
}

int GtkDialogView::OnKeyPress(GtkWidget* /*window*/, void* event, void* self) {
  auto* view = static_cast<GtkDialogView*>(self);
  // Keys other than Escape return FALSE so GTK still handles them, for example Enter on the
  // default OK button.
  if (static_cast<GdkEventKey*>(event)->keyval != GDK_KEY_Escape) return FALSE;
  if (view->events_ != nullptr) view->events_->OnViewCancelled();
  return TRUE;
}

int GtkDialogView::OnPulse(void* self) {
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<GtkDialogView*>(self)->launchBar_));
  // G_SOURCE_CONTINUE keeps the timer running until StopPulse removes it.
  return G_SOURCE_CONTINUE;
}

}  // namespace kiv::updater::posix
