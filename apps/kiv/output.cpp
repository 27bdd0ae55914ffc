// kiv's output to its user: notes, errors, summaries, the progress line and the --json lines.
#include "output.h"

#include <unistd.h>

#include <iostream>

#include "interrupt_watch.h"
#include "kiv/transfer/transfer_status.h"
#include "progress_line.h"

namespace kiv::cli {

using namespace std::chrono_literals;

// Only a count of exactly one takes the singular noun; zero takes the plural, as in "0 files".
std::string Count(uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Output::Prefix() const {
  // Without a command (an unknown one, or none), the program speaks for itself.
  return name_ == "kiv" ? std::string("kiv: ") : "kiv " + name_ + ": ";
}

Output::Output(std::string name, bool quiet, bool json)
    : name_(std::move(name)),
      quiet_(quiet),
      json_(json),
      terminal_(!json && isatty(STDERR_FILENO) == 1),
      result_(name_, "result") {
  if (terminal_) width_ = TerminalWidth(STDERR_FILENO);
}

void Output::Emit(const JsonLine& line) {
  if (json_) std::cout << line.Text() << std::endl;
}

void Output::Say(const std::string& text) {
  if (quiet_) return;
  EndProgressLine();
  std::cerr << Prefix() << text << "\n";
}

void Output::Error(const std::string& given) {
  EndProgressLine();
  // A usage error already names the command.
  const std::string prefix = Prefix();
  // For example, "kiv get: no such package" with the prefix "kiv get: " becomes "no such package",
  // so the line is not prefixed twice and the result's message holds the bare text.
  const std::string text =
      given.compare(0, prefix.size(), prefix) == 0 ? given.substr(prefix.size()) : given;
  std::cerr << prefix << text << "\n";
  // Later errors are still printed, but only the first becomes the message.
  if (!result_.Has("message")) result_.Str("message", text);
}

void Output::Warn(const std::string& text) {
  EndProgressLine();
  std::cerr << Prefix() << text << "\n";
}

void Output::Detail(const std::string& text) { std::cerr << "  " << text << "\n"; }

void Output::Print(const std::string& text) {
  if (quiet_ || json_) return;
  EndProgressLine();
  std::cout << text << std::flush;
}

void Output::Progress(const TransferStatus& s, const std::string& remaining,
                      const std::string& stateText) {
  if (quiet_) return;
  const auto now = std::chrono::steady_clock::now();
  // nextProgress_ starts at the clock's epoch, so the first call always passes; later calls within
  // the interval are dropped.
  if (now < nextProgress_) return;
  if (json_) {
    nextProgress_ = now + 1s;
    JsonLine line = Line("progress");
    line.Str("id", s.transferId)
        .Str("state", stateText)
        .UInt("verifiedBytes", s.verifiedBytes)
        .UInt("totalBytes", s.totalBytes)
        .UInt("bytesPerSecond", s.bytesPerSecond);
    if (s.secondsRemaining >= 0) {
      line.Int("secondsRemaining", s.secondsRemaining);
    } else {
      line.Null("secondsRemaining");
    }
    Emit(line);
    return;
  }
  // A terminal is redrawn every 200 ms; a log gets a plain line only every 2 s.
  nextProgress_ = now + (terminal_ ? 200ms : 2s);
  if (terminal_ && Interrupts()->TakeResized()) width_ = TerminalWidth(STDERR_FILENO);
  ProgressFacts facts;
  facts.doneBytes = s.progressBytes;
  facts.totalBytes = s.totalBytes;
  facts.bytesPerSecond = s.bytesPerSecond;
  facts.remaining = s.secondsRemaining > 0 ? remaining : std::string();
  facts.state = stateText;
  // Off a terminal the width of 1000 keeps the line from being cut, and no bar is drawn.
  const std::string text = ProgressLine(facts, terminal_ ? width_ : 1000, terminal_);
  if (terminal_) {
    // "\r" returns to the line's start and "\033[K" clears the old text; the cursor stays mid-line
    // until EndProgressLine.
    std::cerr << "\r\033[K" << text << std::flush;
    pendingLine_ = true;
  } else {
    std::cerr << text << "\n";
  }
}

void Output::EndProgressLine() {
  if (pendingLine_) std::cerr << "\n";
  pendingLine_ = false;
}

void Output::Finish(int exitStatus) {
  EndProgressLine();
  // Repeated calls still end a pending bar, but the result line is emitted only once.
  if (finished_) return;
  finished_ = true;
  result_.Bool("ok", exitStatus == 0).Int("exitStatus", exitStatus);
  Emit(result_);
}

}  // namespace kiv::cli
