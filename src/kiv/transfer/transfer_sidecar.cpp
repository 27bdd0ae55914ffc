// Sidecar files: compact JSON in the records' form, every value a string.
//
//   {"format":"1","transferId":"<id>",
//    "options":{"trustedKeys":["kiv-ed25519 ...",...],"manifestHost":"...","caFile":"...",
//               "geolocationUrl":"...","analyticsTransfersUrl":"...","analyticsEventsUrl":"...",
//               "versionId":"?","syncFiles":"0"},
//    "progress":{"state":"6","error":"0","retryable":"0","verifiedBytes":"...","totalBytes":"...",
//                "notedAt":"<seconds since 1970>"}}
//
// "notedAt" came later and may be missing from a note; every other member must be there.
// An empty key list is written as "" (the writer has no empty array). Members beyond these are
// ignored, so that a later format may add some; a missing or malformed one makes the sidecar
// unusable.
#include "kiv/transfer/transfer_sidecar.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "kiv/file/posix/unique_fd.h"
#include "kiv/file/posix/write_all.h"
#include "kiv/settings/engine_settings.h"
#include "kiv/transfer/record_json.h"

namespace kiv {

namespace fs = std::filesystem;
using boost::property_tree::ptree;

namespace {

// The only format value that Format writes and Parse accepts. Any other "format" makes the sidecar
// unusable.
constexpr const char* kFormat = "1";

// Builds messages like "cannot open the sidecar <path>: <strerror text>". The error is the errno
// value the caller captured.
[[noreturn]] void Throw(const std::string& what, const fs::path& path, int error) {
  throw TransferSidecarException(what + " " + path.string() + ": " + std::strerror(error));
}

// Thrown for content problems, with no path. Read puts the file's name in front when it catches
// one of these from Parse.
[[noreturn]] void Unusable(const std::string& why) { throw TransferSidecarException(why); }

// The member's string value; the sidecar is unusable without it.
const std::string& Text(const ptree& tree, const char* member, const char* within) {
  // find looks only at direct children, so a member name is never read as a dotted path.
  const auto it = tree.find(member);
  if (it == tree.not_found()) {
    Unusable("there is no member \"" + std::string(member) + "\" in " + within);
  }
  // A node with children is a JSON object or array, so this refuses those. read_json stores JSON
  // numbers and booleans as leaf text, so {"x":5} still passes as "5".
  if (!it->second.empty()) {
    Unusable("the member \"" + std::string(member) + "\" in " + within + " is not a text");
  }
  return it->second.data();
}

// Accepts unsigned decimal digits only, up to max, with no sign or spaces. With max 8, "6" and
// "06" give 6, while "9", "-1", "6 " and "" are unusable.
uint64_t Number(const ptree& tree, const char* member, uint64_t max) {
  const std::string& text = Text(tree, member, "the progress");
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a value above UINT64_MAX as an error, and the max check covers the rest.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
    Unusable("the member \"" + std::string(member) +
             "\" in the progress is not a number from 0 to " + std::to_string(max) + " (\"" +
             EscapeRecordString(text) + "\")");
  }
  return value;
}

// Only the exact texts "0" and "1" are accepted. "true", "yes" and "" are refused.
bool Flag(const ptree& tree, const char* member, const char* within) {
  const std::string& text = Text(tree, member, within);
  if (text != "0" && text != "1") {
    Unusable("the member \"" + std::string(member) + "\" in " + within + " is neither 0 nor 1");
  }
  return text == "1";
}

TransferStartOptions ParseOptions(const ptree& tree) {
  // A childless node is refused here: a string, or an empty object, which reads the same way.
  // Options must hold at least trustedKeys.
  if (tree.empty()) Unusable("the member \"options\" is not an object");
  TransferStartOptions options;
  const auto keys = tree.find("trustedKeys");
  if (keys == tree.not_found()) Unusable("there is no member \"trustedKeys\" in the options");
  // A childless trustedKeys with empty data means no keys; this covers both "" and an empty JSON
  // array. Any other text is refused.
  if (keys->second.empty()) {
    // The writer's form of an empty list.
    if (!keys->second.data().empty())
      Unusable("the member \"trustedKeys\" in the options is not a list");
  } else {
    // Array elements have empty names in a property tree, so a named child means trustedKeys was
    // an object. Each element must be a non-empty string.
    for (const auto& [name, key] : keys->second) {
      if (!name.empty() || !key.empty() || key.data().empty()) {
        Unusable("the member \"trustedKeys\" in the options is not a list of texts");
      }
      options.trustedKeys.push_back(key.data());
    }
  }
  // Each of these must be present and a string, though the string may be empty.
  options.manifestHost = Text(tree, "manifestHost", "the options");
  options.caFile = Text(tree, "caFile", "the options");
  options.geolocationUrl = Text(tree, "geolocationUrl", "the options");
  options.analyticsTransfersUrl = Text(tree, "analyticsTransfersUrl", "the options");
  options.analyticsEventsUrl = Text(tree, "analyticsEventsUrl", "the options");
  options.versionId = Text(tree, "versionId", "the options");
  options.syncFiles = Flag(tree, "syncFiles", "the options");
  return options;
}

// Applies the same childless check as the options do.
TransferProgressNote ParseProgress(const ptree& tree) {
  if (tree.empty()) Unusable("the member \"progress\" is not an object");
  TransferProgressNote progress;
  // The state bound is Canceled, the last enumerator, so every accepted number is an enumerator.
  // For example, "6" gives Suspended and "9" is unusable. The error bound is Geofenced's value.
  progress.state = static_cast<TransferState>(
      Number(tree, "state", static_cast<uint64_t>(TransferState::Canceled)));
  progress.error = static_cast<TransferError>(
      Number(tree, "error", static_cast<uint64_t>(TransferError::Geofenced)));
  progress.retryable = Flag(tree, "retryable", "the progress");
  // Byte counts may take the full uint64_t range, and nothing compares verifiedBytes with
  // totalBytes.
  progress.verifiedBytes = Number(tree, "verifiedBytes", UINT64_MAX);
  progress.totalBytes = Number(tree, "totalBytes", UINT64_MAX);
  // Without notedAt the note keeps 0, the "not known" value. When present, it must be from 0 to
  // INT64_MAX.
  if (tree.find("notedAt") != tree.not_found()) {
    progress.notedAt = static_cast<int64_t>(Number(tree, "notedAt", INT64_MAX));
  }
  return progress;
}

// 0, or the errno of the failure; a file system that cannot flush folders is no failure.
int FlushFolder(const fs::path& folder) {
  // Flushes the folder through a read-only descriptor on the directory itself, so that a rename's
  // new entry reaches the disk. A path that is not a folder fails with ENOTDIR.
  file::posix::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) return errno;
  // EINVAL from fsync counts as success.
  return ::fsync(fd.Get()) == 0 || errno == EINVAL ? 0 : errno;
}

}  // namespace

// Copies each option from the settings, except versionId, which is the caller's.
TransferStartOptions TransferStartOptions::FromSettings(const EngineSettings& settings,
                                                        std::string versionId) {
  TransferStartOptions options;
  options.trustedKeys = settings.trustedKeys;
  options.manifestHost = settings.manifestHost;
  options.caFile = settings.caFile;
  options.geolocationUrl = settings.geolocationUrl;
  options.analyticsTransfersUrl = settings.analyticsTransfersUrl;
  options.analyticsEventsUrl = settings.analyticsEventsUrl;
  options.versionId = std::move(versionId);
  options.syncFiles = settings.syncFiles;
  return options;
}

// For example, transfer "abc" in /r gives /r/abc.sidecar.
fs::path TransferSidecar::PathOf(const fs::path& recordsFolder, const std::string& transferId) {
  return recordsFolder / (transferId + kSuffix);
}

// Members are written in insertion order, so format and transferId come first. Empty options or
// progress are left out, and Parse then leaves them empty as well.
std::string TransferSidecar::Format() const {
  ptree tree;
  tree.put("format", kFormat);
  tree.put("transferId", transferId);
  if (options) {
    ptree o;
    ptree keys;
    for (const std::string& key : options->trustedKeys) {
      // Each key becomes an unnamed child, which the writer emits as an array element. With no
      // keys the child is childless and comes out as "".
      keys.push_back({"", ptree(key)});
    }
    o.add_child("trustedKeys", keys);
    o.put("manifestHost", options->manifestHost);
    o.put("caFile", options->caFile);
    o.put("geolocationUrl", options->geolocationUrl);
    o.put("analyticsTransfersUrl", options->analyticsTransfersUrl);
    o.put("analyticsEventsUrl", options->analyticsEventsUrl);
    o.put("versionId", options->versionId);
    o.put("syncFiles", options->syncFiles ? "1" : "0");
    tree.add_child("options", o);
  }
  if (progress) {
    ptree p;
    // Enums are written as their decimal numbers; for example, Suspended is written as "6".
    p.put("state", std::to_string(static_cast<int>(progress->state)));
    p.put("error", std::to_string(static_cast<int>(progress->error)));
    p.put("retryable", progress->retryable ? "1" : "0");
    p.put("verifiedBytes", std::to_string(progress->verifiedBytes));
    p.put("totalBytes", std::to_string(progress->totalBytes));
    // notedAt is always written, even when it is 0.
    p.put("notedAt", std::to_string(progress->notedAt));
    tree.add_child("progress", p);
  }
  // Any exception from the writer becomes a TransferSidecarException, so callers catch one type.
  try {
    return WriteRecordJson(tree);
  } catch (const std::exception& e) {
    // Text that is not UTF-8 (a key line or a path from elsewhere).
    throw TransferSidecarException(std::string("the sidecar cannot be written as JSON: ") +
                                   e.what());
  }
}

// Checks run in this order: UTF-8 and JSON, a top-level object, the format, the transfer
// identifier, then the optional members.
TransferSidecar TransferSidecar::Parse(const std::string& text, const std::string& transferId) {
  ptree tree;
  try {
    // The writer only writes UTF-8; this checks it.
    EscapeRecordString(text);
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, tree);
  } catch (const std::exception& e) {
    Unusable(std::string("it is not JSON: ") + e.what());
  }
  // read_json also accepts a top-level array, and the first-character check tells an object from
  // an array. tree.empty() then refuses "{}", just as "[\"1\"]" is refused.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text[first] != '{' || tree.empty()) {
    Unusable("it is not a JSON object");
  }
  // The format is checked before any other member, so a sidecar of another format is reported by
  // its format and not by a missing member.
  const std::string& format = Text(tree, "format", "the sidecar");
  if (format != kFormat) {
    Unusable("its format \"" + EscapeRecordString(format) + "\" is not one this program reads");
  }
  TransferSidecar sidecar;
  sidecar.transferId = Text(tree, "transferId", "the sidecar");
  // A sidecar whose transferId differs from the one asked for is refused, not adopted.
  if (sidecar.transferId != transferId) {
    Unusable("it belongs to transfer \"" + EscapeRecordString(sidecar.transferId) + "\"");
  }
  // Absent options or progress stay empty, but a present member must be valid in full.
  if (const auto it = tree.find("options"); it != tree.not_found()) {
    sidecar.options = ParseOptions(it->second);
  }
  if (const auto it = tree.find("progress"); it != tree.not_found()) {
    sidecar.progress = ParseProgress(it->second);
  }
  return sidecar;
}

std::optional<TransferSidecar> TransferSidecar::Read(const fs::path& path,
                                                     const std::string& transferId) {
  // O_NOFOLLOW makes open fail on a symbolic link at path. That failure is thrown rather than
  // treated as no sidecar.
  file::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) {
    const int error = errno;
    // Only ENOENT and ENOTDIR mean there is no sidecar, including when the records folder is
    // missing. Any other failure, such as EACCES, throws.
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    Throw("cannot open the sidecar", path, error);
  }
  std::string text;
  char piece[4096];
  // Reads in 4096-byte pieces until end of file, retrying on EINTR.
  for (;;) {
    const ssize_t got = ::read(fd.Get(), piece, sizeof piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      Throw("cannot read the sidecar", path, errno);
    }
    if (got == 0) break;
    text.append(piece, static_cast<size_t>(got));
    // Checked after each piece, so a file of exactly 65536 bytes is accepted, and at most one
    // extra piece is held before the file is refused.
    if (text.size() > kMaxBytes) {
      Unusable("the sidecar " + path.string() + " cannot be used: it holds more than " +
               std::to_string(kMaxBytes) + " bytes");
    }
  }
  try {
    return Parse(text, transferId);
  } catch (const TransferSidecarException& e) {
    Unusable("the sidecar " + path.string() + " cannot be used: " + e.what());
  }
}

void TransferSidecar::Write(const fs::path& path, const TransferSidecar& sidecar) {
  // Formatted first, so that text which cannot be JSON throws before any file or folder is
  // touched.
  const std::string text = sidecar.Format();
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    throw TransferSidecarException("cannot create " + folder.string() + ": " + ec.message());
  }
  // Named as the record store names its temporaries, so that one left by a writer that died is
  // cleaned up with theirs.
  static std::atomic<uint64_t> counter{0};
  const fs::path temporary =
      folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1)) + ".tmp");
  file::posix::UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.Get() < 0) Throw("cannot create", temporary, errno);
  // error keeps the first failure. The later steps run only while it is 0, except Close, which
  // always runs.
  int error = file::posix::WriteAll(fd.Get(), text);
  // On the disk before it takes the name: a crash leaves the old sidecar or the whole new one.
  if (error == 0 && ::fsync(fd.Get()) != 0) error = errno;
  if (const int closeError = fd.Close(); closeError != 0 && error == 0) error = closeError;
  // rename replaces any old sidecar in a single step within the folder.
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  // On any failure the temporary is unlinked, ignoring the result, and the old sidecar stays as it
  // was.
  if (error != 0) {
    ::unlink(temporary.c_str());
    Throw("cannot write the sidecar", path, error);
  }
  // This runs after the rename, so a failure here throws even though the new sidecar is already in
  // place.
  if (const int flushError = FlushFolder(folder); flushError != 0) {
    Throw("cannot flush the folder of the sidecar", path, flushError);
  }
}

void TransferSidecar::NoteProgress(const fs::path& path, const std::string& transferId,
                                   const TransferProgressNote& progress) {
  // Read throws for a damaged sidecar before anything is written, so the damaged file is left as
  // it is.
  std::optional<TransferSidecar> sidecar = Read(path, transferId);
  if (!sidecar) {
    // With no sidecar present, a new one is made with this transferId and no options.
    sidecar.emplace();
    sidecar->transferId = transferId;
  }
  sidecar->progress = progress;
  Write(path, *sidecar);
}

bool TransferSidecar::Remove(const fs::path& path, std::string* failure) {
  // Temporaries of writers that died before their rename would keep the folder from being pruned
  // with the record.
  const std::string prefix = "." + path.filename().string() + ".";
  // An error while listing the folder, such as the folder being missing, just ends the sweep.
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The name needs the prefix, ".tmp" and at least one character between them. For
    // "abc.sidecar", ".abc.sidecar.42-0.tmp" matches. Removal failures are ignored.
    if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  // An absent sidecar counts as removed. The errno tested here is unlink's.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
  if (failure) *failure = "cannot remove " + path.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace kiv
