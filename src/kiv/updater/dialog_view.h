// What the downloader dialog draws, apart from how: a window toolkit or a terminal. The dialog
// decides; a view shows and reports the user's actions back through DialogViewEvents.
#pragma once

#include <string>
#include <vector>

namespace kiv::updater {

// The user's actions, reported on the thread that runs the view (the main thread).
class DialogViewEvents {
 public:
  virtual ~DialogViewEvents() = default;
  // The view is up; the dialog sets its texts and shows either the language choice or progress.
  virtual void OnViewOpened() = 0;
  // The language was confirmed with the entry at index selected (-1 when none is).
  virtual void OnLanguageChosen(int index) = 0;
  // The user closed the view (close box, Escape, end of input).
  virtual void OnViewCancelled() = 0;
};

// Every operation but Run may be called from any thread.
class DialogView {
 public:
  // Control names: the ids the dialog's controls are known by.
  static constexpr const char* kProgressBar = "1001";
  static constexpr const char* kStatusText = "1002";
  static constexpr const char* kLaunchBar = "1003";
  static constexpr const char* kLanguageList = "1004";
  static constexpr const char* kLanguageOk = "1005";
  static constexpr const char* kLanguagePrompt = "1006";

  virtual ~DialogView() = default;

  // Shows the view and returns once it is closed. Runs on the main thread; events arrive on it.
  // Returns at once when Close came first.
  virtual void Run(DialogViewEvents* events) = 0;
  // Ends Run; safe before Run and more than once.
  virtual void Close() = 0;

  virtual void SetTitle(const std::string& title) = 0;
  // Offers the display names with the first selected; progress is hidden.
  virtual void ShowLanguageChoice(const std::vector<std::string>& names) = 0;
  // Shows the progress bar and the status text; the language choice is hidden.
  virtual void ShowProgress() = 0;
  // position from 0 to 100.
  virtual void SetProgress(int position) = 0;
  // The time remaining, later the launching text.
  virtual void SetStatusText(const std::string& text) = 0;
  // Replaces the progress bar by a pulsing bar and shows the launching text.
  virtual void ShowLaunching(const std::string& text) = 0;
  // A modal error message with one OK button; returns when the user has answered.
  virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
};

}  // namespace kiv::updater
