// The dialog in a terminal: language menu, progress line and messages.
#include "kiv/updater/posix/terminal_dialog_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <utility>

namespace kiv::updater::posix {

namespace {

// The first columns of a UTF-8 text, one column per character.
std::string FirstColumns(const std::string& text, size_t columns) {
  // A new character starts at each byte that is not a continuation byte (10xxxxxx). Cutting just
  // before the lead byte that would exceed the limit never splits a character: "héllo" with 2
  // columns gives "hé", which is 3 bytes.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    if (characters == columns) return text.substr(0, i);
    ++characters;
  }
  return text;
}

size_t Columns(const std::string& text) {
  size_t characters = 0;
  // Counts lead bytes, so the two bytes of "é" count as one column.
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters;
}

TerminalDialogView::Options StandardOptions() {
  TerminalDialogView::Options options;
  options.in = &std::cin;
  options.out = &std::cout;
  options.err = &std::cerr;
  options.inputIsTerminal = ::isatty(STDIN_FILENO) == 1;
  options.outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  // The width is asked for at each call; it gives 0 when the ioctl fails, for example when output
  // is piped.
  options.columns = [] {
    winsize size{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
  };
  return options;
}

}  // namespace

TerminalDialogView::TerminalDialogView() : TerminalDialogView(StandardOptions()) {}

TerminalDialogView::TerminalDialogView(Options options) : options_(std::move(options)) {}

// The names are copied under the lock and read without it, so other threads can still draw
// progress or Close while the user types. Clearing choicePending_ means the menu is offered at
// most once.
void TerminalDialogView::Run(DialogViewEvents* events) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
  }
  events->OnViewOpened();
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (choicePending_ && !closed_) names = choiceNames_;
    choicePending_ = false;
  }
  if (!names.empty()) {
    const int index = ReadChoice(names);
    if (index < 0) {
      events->OnViewCancelled();
    } else {
      events->OnLanguageChosen(index);
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also covers a Close that came before this point, so the wait cannot miss it.
  closedChanged_.wait(lock, [this] { return closed_; });
}

// When input is not a terminal, the first name is echoed and taken. An empty line picks 1. "2x"
// parses 2 but leaves used at 1, so it is rejected; an out-of-range number throws and is rejected
// through used = 0.
int TerminalDialogView::ReadChoice(const std::vector<std::string>& names) {
  std::ostream& out = *options_.out;
  if (!options_.inputIsTerminal) {
    out << names.front() << "\n" << std::flush;
    return 0;
  }
  out << "Please select the language for your download:\n";
  for (size_t i = 0; i < names.size(); ++i) out << "  " << (i + 1) << ". " << names[i] << "\n";
  for (;;) {
    out << "Language [1]: " << std::flush;
    std::string line;
    if (!std::getline(*options_.in, line)) {
      out << "\n" << std::flush;
      return -1;
    }
    if (line.empty()) return 0;
    size_t used = 0;
    int number = 0;
    try {
      number = std::stoi(line, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == line.size() && number >= 1 && static_cast<size_t>(number) <= names.size()) {
      return number - 1;
    }
    out << "Please enter a number from 1 to " << names.size() << ".\n";
  }
}

// An open progress line is ended first so later output starts on a new line; notifying wakes Run's
// final wait.
void TerminalDialogView::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  EndLineLocked();
  closed_ = true;
  closedChanged_.notify_all();
}

void TerminalDialogView::SetTitle(const std::string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Repeating the same title prints nothing.
  if (closed_ || title == title_) return;
  title_ = title;
  EndLineLocked();
  *options_.out << title << "\n" << std::flush;
}

void TerminalDialogView::ShowLanguageChoice(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mutex_);
  // This only records the choice; Run shows the menu. An empty list is ignored, so Run then skips
  // the menu.
  if (names.empty()) return;
  choiceNames_ = names;
  choicePending_ = true;
}

void TerminalDialogView::ShowProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || progressShown_) return;
  progressShown_ = true;
  DrawProgressLocked();
}

void TerminalDialogView::SetProgress(int position) {
  std::lock_guard<std::mutex> lock(mutex_);
  position_ = position < 0 ? 0 : position > 100 ? 100 : position;
  DrawProgressLocked();
}

void TerminalDialogView::SetStatusText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = text;
  DrawProgressLocked();
}

void TerminalDialogView::DrawProgressLocked() {
  if (closed_ || !progressShown_ || launching_) return;
  // Unchanged values are not drawn again. The percentage is padded to three characters, so 7
  // becomes "  7".
  if (printedAny_ && position_ == printedPosition_ && status_ == printedStatus_) return;
  std::ostream& out = *options_.out;
  std::string percent = std::to_string(position_);
  percent.insert(0, 3 - percent.size(), ' ');
  if (options_.outputIsTerminal) {
    // The line stays narrower than the terminal (writing into its last column makes some
    // terminals wrap at once, and a wrapped line cannot be rewritten in place): the bar shrinks,
    // then goes, then the status text is cut.
    const int width = options_.columns ? options_.columns() : 0;
    // An unknown width, or a width of 1, falls back to 79 usable columns.
    const size_t room = static_cast<size_t>(width > 1 ? width - 1 : 79);
    const std::string words = percent + "%  " + status_;
    std::string line;
    const size_t wordColumns = Columns(words);
    // The 3 columns hold "[" and "] ". At 80 columns with "  7%  abc" (9 columns), barRoom is 79 -
    // 9 - 3 = 67 and the bar gets its full barWidth of 30. Below 10 columns the bar is dropped.
    const size_t barRoom = room > wordColumns + 3 ? room - wordColumns - 3 : 0;
    const int bar = std::min(options_.barWidth, static_cast<int>(barRoom));
    if (bar >= 10) {
      // At 50% with a 30-column bar, this gives 15 '#' followed by 15 '-'.
      const int filled = position_ * bar / 100;
      line = "[" + std::string(static_cast<size_t>(filled), '#') +
             std::string(static_cast<size_t>(bar - filled), '-') + "] " + words;
    } else {
      line = FirstColumns(words, room);
    }
    // Carriage return, the line, then erase what an earlier, longer line left behind.
    out << "\r" << line << "\x1b[K" << std::flush;
    lineOpen_ = true;
  } else {
    const auto now = std::chrono::steady_clock::now();
    // The first line always prints, and so does 100%; other changes wait for plainLinePeriod.
    if (printedAny_ && position_ != 100 && now - printedAt_ < options_.plainLinePeriod) return;
    out << percent << "%  " << status_ << "\n" << std::flush;
    printedAt_ = now;
  }
  printedAny_ = true;
  printedPosition_ = position_;
  printedStatus_ = status_;
}

void TerminalDialogView::EndLineLocked() {
  if (!lineOpen_) return;
  *options_.out << "\n" << std::flush;
  lineOpen_ = false;
}

void TerminalDialogView::ShowLaunching(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  EndLineLocked();
  // From here on, DrawProgressLocked draws nothing more, so the launch text is not overwritten.
  launching_ = true;
  *options_.out << text << "\n" << std::flush;
}

// closed_ is not checked here, so errors are still written after Close; any open progress line is
// ended first so the message starts on its own line.
void TerminalDialogView::ShowErrorBox(const std::string& caption, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  EndLineLocked();
  *options_.err << caption << ": " << text << "\n" << std::flush;
}

}  // namespace kiv::updater::posix
