// The note of where a kept transfer stood, in its sidecar or in the earlier "<id>.progress".
#include "kiv/transfer/transfer_status_note.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <system_error>

#include "kiv/transfer/transfer_names.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// The earlier note is a few short lines; a larger file is not one.
constexpr std::streamsize kMaxLegacyBytes = 4096;

fs::path LegacyPath(const fs::path& folder, const std::string& id) {
  return folder / (id + kLegacyStatusNoteSuffix);
}

// When the file was last written, in seconds since 1970; 0 when that cannot be told.
int64_t WrittenAt(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

[[noreturn]] void Unusable(const fs::path& path, const std::string& why) {
  throw TransferSidecarException("the note " + path.string() + " cannot be used: " + why);
}

uint64_t LegacyNumber(const fs::path& path, const std::map<std::string, std::string>& values,
                      const char* name) {
  const auto it = values.find(name);
  if (it == values.end()) return 0;
  const std::string& text = it->second;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    Unusable(path, std::string(name) + " is not a number");
  }
  return value;
}

// The earlier note: "state=Suspended", "error=None", "retryable=0", "verifiedBytes=...",
// "totalBytes=...", a line each; nothing when there is no file, or it names no state.
std::optional<TransferProgressNote> ReadLegacy(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    Unusable(path, std::string("it cannot be opened: ") + std::strerror(errno));
  }
  std::string text(static_cast<size_t>(kMaxLegacyBytes) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (static_cast<std::streamsize>(text.size()) > kMaxLegacyBytes) {
    Unusable(path, "it holds more than " + std::to_string(kMaxLegacyBytes) + " bytes");
  }
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (const size_t equals = line.find('='); equals != std::string::npos) {
      values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    start = end + 1;
  }
  // The earlier client took a note without a state for no note at all.
  const auto state = values.find("state");
  if (state == values.end()) return std::nullopt;
  TransferProgressNote note;
  if (const auto named = StateFromName(state->second)) {
    note.state = *named;
  } else {
    Unusable(path, "\"" + state->second + "\" is no state");
  }
  if (const auto error = values.find("error"); error != values.end() && !error->second.empty()) {
    const auto named = ErrorFromName(error->second);
    if (!named) Unusable(path, "\"" + error->second + "\" is no error");
    note.error = *named;
  }
  note.retryable = values["retryable"] == "1";
  note.verifiedBytes = LegacyNumber(path, values, "verifiedBytes");
  note.totalBytes = LegacyNumber(path, values, "totalBytes");
  note.notedAt = WrittenAt(path);
  return note;
}

// The note's content, its time aside.
bool SaysTheSame(const TransferProgressNote& a, const TransferProgressNote& b) {
  return a.state == b.state && a.error == b.error && a.retryable == b.retryable &&
         a.verifiedBytes == b.verifiedBytes && a.totalBytes == b.totalBytes;
}

}  // namespace

void NoteTransferStatus(const fs::path& recordsFolder, const std::string& transferId,
                        const TransferStatus& status) {
  TransferProgressNote note;
  note.state = status.state;
  note.error = status.error;
  note.retryable = status.retryable;
  note.verifiedBytes = status.verifiedBytes;
  note.totalBytes = status.totalBytes;
  note.notedAt = static_cast<int64_t>(std::time(nullptr));
  const fs::path path = TransferSidecar::PathOf(recordsFolder, transferId);
  std::optional<TransferSidecar> sidecar = TransferSidecar::Read(path, transferId);
  if (!sidecar || !sidecar->progress || !SaysTheSame(*sidecar->progress, note)) {
    if (!sidecar) {
      sidecar.emplace();
      sidecar->transferId = transferId;
    }
    sidecar->progress = note;
    TransferSidecar::Write(path, *sidecar);
  }
  RemoveLegacyStatusNote(recordsFolder, transferId);
}

std::optional<TransferProgressNote> ReadTransferStatusNote(const fs::path& recordsFolder,
                                                           const std::string& transferId) {
  const fs::path path = TransferSidecar::PathOf(recordsFolder, transferId);
  if (const std::optional<TransferSidecar> sidecar = TransferSidecar::Read(path, transferId);
      sidecar && sidecar->progress) {
    TransferProgressNote note = *sidecar->progress;
    // A note from before its time was kept: the sidecar was last written to take it.
    if (note.notedAt == 0) note.notedAt = WrittenAt(path);
    return note;
  }
  return ReadLegacy(LegacyPath(recordsFolder, transferId));
}

bool RemoveLegacyStatusNote(const fs::path& recordsFolder, const std::string& transferId) {
  std::error_code ec;
  fs::remove(LegacyPath(recordsFolder, transferId), ec);
  return !ec;
}

}  // namespace kiv
