// What a kiv command tells its user: notes and errors on standard error, its summary on standard
// output, the progress line on a terminal, and with --json one JSON object per line on standard
// output instead (progress events at a bounded rate, then one result line).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "json_line.h"

namespace kiv {
struct TransferStatus;
}

namespace kiv::cli {

// "1 file", "3 files": a count with its noun in the right number.
std::string Count(uint64_t n, const std::string& one, const std::string& many);

class Output {
 public:
  // name: the command as typed ("get"); quiet: no notes, progress or summary; json: the lines.
  Output(std::string name, bool quiet, bool json);

  const std::string& Name() const { return name_; }
  bool Quiet() const { return quiet_; }
  bool Json() const { return json_; }

  // A line of the given type for this command, to fill and Emit.
  JsonLine Line(std::string_view type) const { return JsonLine(name_, type); }
  // Writes the line to standard output with --json; nothing otherwise.
  void Emit(const JsonLine& line);
  // The result line, written last by Finish: the command adds what it did.
  JsonLine& Result() { return result_; }

  // "kiv NAME: text" on standard error, unless --quiet.
  void Say(const std::string& text);
  // "kiv NAME: text" on standard error even with --quiet; the first one is the result's message.
  void Error(const std::string& text);
  // "kiv NAME: text" on standard error even with --quiet, for what needs a hand though the
  // command goes on.
  void Warn(const std::string& text);
  // An indented line below an error ("  reason: ..."), on standard error.
  void Detail(const std::string& text);
  // The command's summary on standard output, unless --quiet or --json.
  void Print(const std::string& text);

  // The progress line: rewritten in place on a terminal (fitted to its width), a plain line every
  // few seconds otherwise, a "progress" line every second with --json, nothing with --quiet.
  void Progress(const TransferStatus& status, const std::string& remaining,
                const std::string& stateText);
  // Ends a bar that is still being rewritten, so that the next text starts on a line of its own.
  void EndProgressLine();

  // Writes the result line with the exit status (and "ok" for status 0) under --json.
  void Finish(int exitStatus);

 private:
  // "kiv get: ", or "kiv: " without a command.
  std::string Prefix() const;

  std::string name_;
  bool quiet_;
  bool json_;
  bool terminal_;
  int width_ = 80;
  bool pendingLine_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point nextProgress_{};
  JsonLine result_;
};

}  // namespace kiv::cli
