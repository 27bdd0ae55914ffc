// What one engine command of kiv works with: the program's texts and endpoints, the locale that
// formats times, the engine settings with the command line's options applied, and the service.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kiv/settings/engine_settings.h"
#include "options.h"
#include "output.h"

namespace kiv {
class LogManager;
class TransferService;
struct TransferStatus;
}  // namespace kiv

namespace kiv::cli {

class Client {
 public:
  Client(const CommandLine& line, Output& output);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The engine; alternative: the verification behaviour (no records, no analytics).
  std::unique_ptr<TransferService> MakeService(bool alternative);

  // Writes into the work log that the trust state folder was made by this run (a state lost or
  // a first run): nothing accepted before is known.
  void NoteFreshTrustState(const std::string& folder);

  const EngineSettings& Settings() const { return settings_; }
  Output& Out() { return output_; }
  // Whether the command downloads into its destination (a verification only reads it).
  bool Writes() const;

  // The user-facing text of the error; below it what failed (the reason the engine gave, or
  // the state and error in words when it gave none) and where the work log is.
  void ReportFailure(const TransferStatus& status);
  // The progress line of a running transfer.
  void ShowProgress(const TransferStatus& status);
  // The last word on a completed transfer: what it fetched, and, for a download long enough
  // to measure, in what time at what speed.
  void ShowCompleted(const TransferStatus& status, std::chrono::steady_clock::duration took);
  // The path of this run's work log; empty when none is written.
  std::string WorkLogPath() const;

 private:
  struct Texts;
  const CommandLine& line_;
  Output& output_;
  std::unique_ptr<Texts> texts_;
  EngineSettings settings_;
  LogManager* logs_ = nullptr;
};

}  // namespace kiv::cli
