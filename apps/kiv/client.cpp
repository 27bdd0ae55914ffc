// The engine command's client: settings from the options, the service, and the words for what
// the transfer does.
#include "client.h"

#include <cstdio>

#include "kiv/analytics/track_event_work.h"
#include "kiv/engine/engine_container.h"
#include "kiv/engine/transfer_service.h"
#include "kiv/locale/custom_boost_locale.h"
#include "kiv/locale/message_catalog.h"
#include "kiv/log/work_log_manager.h"
#include "kiv/transfer/transfer_status.h"
#include "kiv/updater/build_profile.h"
#include "kiv/updater/kemba_updater_messages.h"
#include "progress_line.h"
#include "kiv/transfer/transfer_names.h"

namespace kiv::cli {

namespace {

// kiv speaks English: a catalog without a single file, so that every text stays as written.
class EnglishCatalog : public locale::MessageCatalog {
 public:
  explicit EnglishCatalog(std::string domain) : domain_(std::move(domain)) {}
  std::string GetPath() const override { return std::string(); }
  std::string GetDomain() const override { return domain_; }
  std::vector<char> LoadFile(const std::string&, const std::string&) const override { return {}; }

 private:
  std::string domain_;
};

}  // namespace

// The profile's texts and the locale that formats times.
struct Client::Texts {
  Texts()
      : profile(updater::ProgramBuildProfile()),
        messages(profile.Value("supportHost")),
        catalog(messages.GetCatalogDomain()),
        locale(&catalog, "en_US.UTF-8") {}
  const updater::BuildProfile& profile;
  updater::kemba::KembaUpdaterMessages messages;
  EnglishCatalog catalog;
  locale::CustomBoostLocale locale;
};

Client::Client(const CommandLine& line, Output& output)
    : line_(line),
      output_(output),
      texts_(std::make_unique<Texts>()),
      settings_(texts_->profile.EngineDefaults()) {
  line.engine.ApplyTo(settings_);
  // kiv posts analytics only to an endpoint the user gave (option, environment or file): the
  // program's built-in endpoints are the updater's, whose users agreed to them.
  if (line.engine.noAnalytics || !line.engine.analyticsTransfersUrl) {
    settings_.analyticsTransfersUrl.clear();
  }
  if (line.engine.noAnalytics || !line.engine.analyticsEventsUrl) {
    settings_.analyticsEventsUrl.clear();
  }
  // Nothing is posted: every analytics request fails at once on the empty address and is not
  // retried.
  if (settings_.analyticsTransfersUrl.empty() && settings_.analyticsEventsUrl.empty()) {
    settings_.analyticsRetries = 0;
  }
  // The speed is averaged over the last second, not divided by a longer window that a short
  // download never fills.
  settings_.speedWindowSeconds = 1;
}

Client::~Client() = default;

std::unique_ptr<TransferService> Client::MakeService(bool alternative) {
  auto service = std::make_unique<TransferService>(
      std::make_unique<EngineContainer>(settings_, line_.engine.optimizerSeed), alternative);
  logs_ = service->GetBehavior().logManager;
  return service;
}

void Client::NoteFreshTrustState(const std::string& folder) {
  if (logs_ == nullptr) return;
  const std::shared_ptr<TrackEventWork> event = logs_->CreateEvent(LogManager::kImportant);
  if (!event) return;
  event->GetParams().put("name", std::string("TrustStateCreated"));
  event->GetParams().put("folder", folder);
  event->GetParams().put("detail", std::string("no earlier accepted sequence is known; only "
                                               "the statements' expiry guards this run"));
  logs_->PostEvent(event);
}

bool Client::Writes() const { return line_.command != Command::Verify; }

std::string Client::WorkLogPath() const { return logs_ != nullptr ? logs_->GetPath() : ""; }

void Client::ReportFailure(const TransferStatus& status) {
  output_.Error(texts_->messages.GetErrorText(status.error));
  const std::string reason =
      !status.errorReason.empty()
          ? status.errorReason
          : "transfer " + status.transferId + " ended " + DescribeState(status.state) +
                (status.error != TransferError::None ? ": " + std::string(DescribeError(status.error)) : "");
  output_.Detail("reason: " + reason);
  const std::string log = WorkLogPath();
  if (!log.empty()) output_.Detail("work log: " + log);
  output_.Result()
      .Str("id", status.transferId)
      .Str("state", StateName(status.state))
      .Str("error", ErrorName(status.error))
      .Str("reason", reason)
      .UInt("verifiedBytes", status.verifiedBytes)
      .UInt("totalBytes", status.totalBytes)
      .UInt("downloadedBytes", status.downloadedBytes);
  if (!log.empty()) output_.Result().Str("workLog", log);
}

void Client::ShowProgress(const TransferStatus& status) {
  // The JSON lines carry the state's name; the text its words.
  output_.Progress(status, texts_->locale.FormatTimeRemaining(status.secondsRemaining),
                   output_.Json() ? StateName(status.state) : DescribeState(status.state));
}

void Client::ShowCompleted(const TransferStatus& s, std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  output_.Result()
      .Str("id", s.transferId)
      .Str("state", StateName(s.state))
      .Str("error", ErrorName(s.error))
      .UInt("totalBytes", s.totalBytes)
      .UInt("downloadedBytes", s.downloadedBytes)
      .Num("seconds", seconds);
  output_.EndProgressLine();
  std::string text = "done: " + FormatBinarySize(s.totalBytes);
  if (s.downloadedBytes == 0) {
    text += ", every chunk was already in place";
  } else {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    text += "; " + FormatBinarySize(s.downloadedBytes) + " fetched in " + time;
    // Below a second the clock measures the start more than the network: no speed then.
    if (seconds >= 1) {
      text += ", " +
              FormatBinarySize(static_cast<uint64_t>(static_cast<double>(s.downloadedBytes) /
                                                     seconds)) +
              "/s";
    }
  }
  output_.Say(text);
}

}  // namespace kiv::cli
