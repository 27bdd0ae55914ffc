// kiv's note of a kept transfer's state and progress.
#include "stored_progress.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <system_error>

#include "progress_line.h"

namespace kiv::cli {

namespace fs = std::filesystem;

namespace {

fs::path NotePath(const fs::path& folder, const std::string& id) {
  return folder / (id + ".progress");
}

uint64_t Number(const std::map<std::string, std::string>& values, const char* key) {
  const auto it = values.find(key);
  uint64_t value = 0;
  if (it != values.end()) {
    std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  }
  return value;
}

}  // namespace

const char* StateName(TransferState state) {
  switch (state) {
    case TransferState::Unknown:
      return "Unknown";
    case TransferState::Initializing:
      return "Initializing";
    case TransferState::InitializingPaused:
      return "InitializingPaused";
    case TransferState::Initialized:
      return "Initialized";
    case TransferState::Transferring:
      return "Transferring";
    case TransferState::Paused:
      return "Paused";
    case TransferState::Suspended:
      return "Suspended";
    case TransferState::Completed:
      return "Completed";
    case TransferState::Canceled:
      return "Canceled";
  }
  return "?";
}

const char* ErrorName(TransferError error) {
  switch (error) {
    case TransferError::None:
      return "None";
    case TransferError::ContentError:
      return "ContentError";
    case TransferError::NetworkError:
      return "NetworkError";
    case TransferError::OutOfMemory:
      return "OutOfMemory";
    case TransferError::InsufficientSpace:
      return "InsufficientSpace";
    case TransferError::FileAccessError:
      return "FileAccessError";
    case TransferError::ChecksumMismatch:
      return "ChecksumMismatch";
    case TransferError::WriteError:
      return "WriteError";
    case TransferError::RequestError:
      return "RequestError";
    case TransferError::InternalError:
      return "InternalError";
    case TransferError::Geofenced:
      return "Geofenced";
  }
  return "?";
}

void WriteStoredProgress(const fs::path& folder, const std::string& id,
                         const TransferStatus& status) {
  const fs::path path = NotePath(folder, id);
  const fs::path fresh = path.string() + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << "state=" << StateName(status.state) << "\n"
        << "error=" << ErrorName(status.error) << "\n"
        << "retryable=" << (status.retryable ? 1 : 0) << "\n"
        << "verifiedBytes=" << status.verifiedBytes << "\n"
        << "totalBytes=" << status.totalBytes << "\n";
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(fresh, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(fresh, path, ec);
  if (ec) fs::remove(fresh, ec);
}

void RemoveStoredProgress(const fs::path& folder, const std::string& id) {
  std::error_code ec;
  fs::remove(NotePath(folder, id), ec);
}

std::string DescribeStoredProgress(const fs::path& folder, const std::string& id) {
  std::ifstream in(NotePath(folder, id));
  std::map<std::string, std::string> values;
  for (std::string text; std::getline(in, text);) {
    const size_t equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  if (values.count("state") == 0) return "Suspended  progress unknown";
  const std::string& error = values["error"];
  std::string state;
  if (error.empty() || error == "None") {
    state = values["state"];
  } else if (values["retryable"] == "1") {
    state = "waiting to retry after " + error;
  } else {
    state = "failed with " + error;
  }
  const uint64_t done = Number(values, "verifiedBytes");
  const uint64_t total = Number(values, "totalBytes");
  if (total == 0) return state + "  progress unknown";
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.1f%%",
                100.0 * static_cast<double>(std::min(done, total)) / static_cast<double>(total));
  return state + "  " + percent + " (" + FormatBinarySize(done) + " of " + FormatBinarySize(total) +
         ")";
}

}  // namespace kiv::cli
