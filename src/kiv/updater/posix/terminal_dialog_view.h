// The dialog in a terminal: a numbered language menu on standard input, one self-rewriting
// progress line (plain periodic lines when the output is not a terminal), the launching text,
// and error messages on standard error.
#pragma once

#include <chrono>
#include <functional>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "kiv/updater/dialog_view.h"

namespace kiv::updater::posix {

class TerminalDialogView : public DialogView {
 public:
  struct Options {
    std::istream* in;
    std::ostream* out;
    std::ostream* err;
    // Whether the menu can be answered; otherwise the first language is taken.
    bool inputIsTerminal = false;
    // Whether the progress line can be rewritten in place.
    bool outputIsTerminal = false;
    // Least time between two plain progress lines (the last one, at 100%, always comes).
    std::chrono::milliseconds plainLinePeriod{2000};
    int barWidth = 30;
    // The terminal's width in columns, asked at each redraw (a resize takes effect at the next
    // one); 0 or less when unknown, then 80 is assumed.
    std::function<int()> columns;
  };

  // Standard input, output and error, with isatty telling what they are.
  TerminalDialogView();
  explicit TerminalDialogView(Options options);

  void Run(DialogViewEvents* events) override;
  void Close() override;
  void SetTitle(const std::string& title) override;
  void ShowLanguageChoice(const std::vector<std::string>& names) override;
  void ShowProgress() override;
  void SetProgress(int position) override;
  void SetStatusText(const std::string& text) override;
  void ShowLaunching(const std::string& text) override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;

 private:
  // The index chosen, or -1 when the input ended on a terminal (the user gave up).
  int ReadChoice(const std::vector<std::string>& names);
  void DrawProgressLocked();
  void EndLineLocked();

  Options options_;
  std::mutex mutex_;
  std::condition_variable closedChanged_;
  bool closed_ = false;
  bool choicePending_ = false;
  std::vector<std::string> choiceNames_;
  std::string title_;
  bool progressShown_ = false;
  bool launching_ = false;
  int position_ = 0;
  std::string status_;
  // A rewritten line is on screen without its line end.
  bool lineOpen_ = false;
  bool printedAny_ = false;
  int printedPosition_ = -1;
  std::string printedStatus_;
  std::chrono::steady_clock::time_point printedAt_;
};

}  // namespace kiv::updater::posix
