// Reading and checking a profile file.
#include "kiv/updater/profile_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "kiv/manifest/http_manifest_endpoint.h"
#include "kiv/publish/publish_names.h"
#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::updater {

namespace {

namespace fs = std::filesystem;

// A profile is a few lines; anything this large is not one.
constexpr size_t kMaxProfileBytes = 1 << 20;
// A string resource holds at most this many characters (see UpdaterParameters::Load).
constexpr size_t kMaxResourceCharacters = 254;

// Every key a line may name. ReadLines refuses any other name, and Read throws with the meaning
// text when a required key has no line. ProfileKeys hands the table out as it stands. Take picks
// its own resource ids, and a 0 here marks a key it stores outside the string table.
const std::vector<ProfileKey> kKeys = {
    {"manifestHost", kManifestHostString, true, "manifest host: host[:port], http(s):// allowed"},
    {"partnerId", kPartnerIdString, true, "partner of the application package"},
    {"skinPartnerId", kSkinPartnerIdString, true, "partner of the skins; the program's /id"},
    {"launchPackageId", kLaunchPackageIdString, true, "/package, the launcher's name (per locale)"},
    {"fallbackVersion", kFallbackVersionString, false, "/version without packageVersion="},
    {"skinPackageId", kSkinPackageIdString, true, "skin package and its folder (per locale)"},
    {"packageId", kPackageIdString, true, "the application package"},
    {"productName", kProductNameString, true, "title's name and /name (per locale)"},
    {"folderName", kFolderNameString, true, "the program's /folder (per locale)"},
    {"languages", kLanguagesString, false, "languages offered: locale=name;locale=name"},
    {"defaultLocale", kDefaultLocaleString, false, "locale for one a table lacks; with languages"},
    {"dataPath", 0, false, "data folder; default Kemba/<partnerId>/<packageId>"},
    {"geolocationUrl", 0, true, "geolocation service URL"},
    {"analyticsTransfersUrl", 0, true, "analytics endpoint for transfers"},
    {"analyticsEventsUrl", 0, true, "analytics endpoint for events"},
    {"trustedKeyFile", 0, false, "publisher key files, \";\"-separated"},
    {"recoveryKeyFile", 0, false, "recovery key files, \";\"-separated"},
    {"caFile", 0, false, "CA bundle (PEM) for https hosts, as kiv --ca-file"},
};

// The keys whose value may be a per-locale table ("de=Nord;fr=Nord").
const std::set<std::string> kLocalizedKeys = {"launchPackageId", "skinPackageId", "productName",
                                              "folderName"};

// A key's trimmed value and the 1-based number of its line, used in messages and for the order in
// which Read takes the values.
struct Entry {
  std::string value;
  int line = 0;
};
using Entries = std::map<std::string, Entry>;
// The problem with one value, or the empty string.
using Check = std::string (*)(const std::string&);

// Every value a message repeats goes through here, quoted after publish::Printable.
std::string Quote(std::string_view text) { return "\"" + publish::Printable(text) + "\""; }

// Strips spaces, tabs and carriage returns from both ends, so CRLF files read like LF ones. For
// example, " \tab\r" gives "ab", and an all-blank text gives "".
std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// Always returns at least one part: "" gives one empty part, and "a;;b" gives "a", "" and "b".
// Callers rely on these empty parts to spot a separator at an end or a doubled one.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a multi-byte character
// counts once. For example, the two bytes of "é" count as 1.
size_t CodePoints(const std::string& text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool IsLocaleName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '_' && c != '-') return false;
  }
  return true;
}

// The publisher's rule, naming the first character it does not allow in quotes (a blank too).
std::string IdentifierCheck(const std::string& value) {
  // Only a problem starting with "contains " is reworded to name the first character outside
  // letters, digits and ".", "_", "-", "~". Any other problem, and no problem (""), is returned
  // unchanged, and so is the publisher's own wording when no such character is found.
  const std::string problem = publish::IdentifierProblem(value);
  if (problem.compare(0, 9, "contains ") != 0) return problem;
  for (const char c : value) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '.' && c != '_' && c != '-' && c != '~') {
      return "contains '" + publish::Printable(std::string(1, c)) +
             "'; only letters, digits, '.', '_', '-' and '~' are allowed";
    }
  }
  return problem;
}
// These wrappers give the publish checks the Check pointer type that TableProblem and TakeResource
// take.
std::string TextCheck(const std::string& value) { return publish::TextProblem(value); }

std::string HostCheck(const std::string& value) {
  // The empty value is refused here. Only the authority part that SplitManifestHost yields is
  // checked, so a scheme prefix passes.
  if (value.empty()) return "is empty";
  return publish::HostProblem(SplitManifestHost(value).authority);
}

std::string UrlCheck(const std::string& value) { return publish::UrlProblem(value); }

std::string LocaleCheck(const std::string& value) {
  return IsLocaleName(value) ? std::string()
                             : "is not a locale name (letters, digits, '_' and '-', as en_GB)";
}

// A per-locale table read strictly: every entry is "locale=value" with a value check passes.
std::string TableProblem(const std::string& text, Check check, LocaleTable* table) {
  // Refused up front so an empty table gets its own message instead of the empty-entry one Split
  // would lead to.
  if (text.empty()) return "is empty";
  std::set<std::string> seen;
  for (const std::string& entry : Split(text, ';')) {
    // A separator at an end or a doubled one leaves an empty part from Split.
    if (entry.empty()) return "has an empty entry (\";\" at an end or twice in a row)";
    // The first "=" splits the entry, so the value may hold more: "de=a=b" gives locale "de" and
    // value "a=b".
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) return "has the entry " + Quote(entry) + " without \"=\"";
    const std::string locale = entry.substr(0, equals);
    const std::string value = entry.substr(equals + 1);
    if (!IsLocaleName(locale)) {
      return "has the entry " + Quote(entry) + ", whose locale " + Quote(locale) +
             " is not a locale name";
    }
    // The seen set makes a second entry for a locale fail, even when its value is the same.
    if (!seen.insert(locale).second) return "names the locale " + Quote(locale) + " twice";
    if (std::string problem = check(value); !problem.empty()) {
      return "has the entry " + Quote(entry) + ", whose value " + problem;
    }
    // Entries are appended as they pass. On a problem the table keeps the earlier ones, and the
    // callers here discard it.
    table->emplace_back(locale, value);
  }
  return std::string();
}

// The files of a ";"-separated list, each taken from base when relative; or the problem.
std::string FileListProblem(const std::string& text, const fs::path& base, bool publicKey,
                            std::vector<std::string>* files) {
  if (text.empty()) return "is empty";
  for (const std::string& part : Split(text, ';')) {
    // Unlike table entries, each file name is trimmed, so "a.pub ; b.pub" names two files.
    const std::string name = Trim(part);
    if (name.empty()) return "has an empty entry (\";\" at an end or twice in a row)";
    const fs::path given(name);
    // A relative name is taken from base, the profile's folder. lexically_normal folds "." and
    // ".." without touching the disk: base /etc/kemba with "../keys/a.pub" gives /etc/keys/a.pub.
    const fs::path file = (given.is_absolute() ? given : base / given).lexically_normal();
    std::error_code ec;
    // The error code is swallowed, so a missing path, a folder and a failed stat all give "not a
    // file". Symbolic links are followed.
    if (!fs::is_regular_file(file, ec)) return "names " + Quote(file.string()) + ", not a file";
    // errno is copied at once, because building the message could change it.
    if (::access(file.c_str(), R_OK) != 0) {
      const int error = errno;
      return "names " + Quote(file.string()) + ", which cannot be read: " + std::strerror(error);
    }
    // Only the trusted key files are parsed here, and the loaded key is dropped. Recovery and CA
    // files are only checked to exist and be readable.
    if (publicKey) {
      try {
        trust::PublicKey::Load(file);
      } catch (const trust::TrustException& e) {
        return "names a file that is not a public key: " + std::string(e.what());
      }
    }
    // Appends to files, so the caller's list grows by one entry per name.
    files->push_back(file.string());
  }
  return std::string();
}

class Reader {
 public:
  // base_ is the folder of the absolute path. If fs::absolute fails, it is the parent of the path
  // as given, which is empty for a bare file name.
  explicit Reader(fs::path path) : path_(std::move(path)) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path_, ec);
    base_ = (ec ? path_ : absolute).parent_path();
  }

  ProfileFile Read(const std::string& text) {
    ReadLines(text);
    ProfileFile profile;
    profile.path = path_.string();
    // The languages and the default locale first, as the per-locale values are read by them;
    // then the values in the order of their lines, so the first line at fault is reported.
    std::vector<std::pair<int, std::string>> order;
    // entries_ is ordered by key name, so the keys are re-sorted here by line.
    for (const auto& [key, entry] : entries_) {
      const bool first = key == "languages" || key == "defaultLocale";
      order.emplace_back(first ? entry.line - (1 << 30) : entry.line, key);
    }
    std::sort(order.begin(), order.end());
    // Take throws at the first bad value, so later lines are not checked.
    for (const auto& [line, key] : order) Take(key, profile);
    // Required keys are checked only after every given value, so a bad value anywhere is reported
    // before a missing key.
    for (const ProfileKey& key : kKeys) {
      if (key.required && entries_.count(key.name) == 0) {
        throw ProfileFileError(path_.string() + ": " + key.name + " is missing (" + key.meaning +
                               ")");
      }
    }
    if (profile.relativeDataPath.empty()) {
      // at() cannot throw here: both keys are required and were checked just above.
      profile.relativeDataPath =
          DerivedDataPath(entries_.at("partnerId").value, entries_.at("packageId").value);
    }
    return profile;
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& what) const {
    // Every message starts with "path:line: ".
    throw ProfileFileError(path_.string() + ":" + std::to_string(line) + ": " + what);
  }
  // Each problem text is worded to follow "it", as in: bad partnerId "a b": it contains ' '; ...
  [[noreturn]] void Bad(const std::string& key, const std::string& problem) const {
    const Entry& entry = entries_.at(key);
    Fail(entry.line, "bad " + key + " " + Quote(entry.value) + ": it " + problem);
  }

  // Takes the text by value so the byte order mark can be erased from its copy.
  void ReadLines(std::string text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // a byte order mark
    // Lines split on "\n" only; the "\r" of a CRLF line goes with Trim.
    const std::vector<std::string> lines = Split(text, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
      // Lines are counted over blank and comment lines too, so the numbers match an editor's.
      const int number = static_cast<int>(i) + 1;
      const std::string line = Trim(lines[i]);
      // "#" starts a comment only as the first non-blank character; inside a value it stays.
      if (line.empty() || line.front() == '#') continue;
      // The first "=" ends the key, so a value such as "de=Nord;fr=Nord" keeps its own "=" signs.
      const size_t equals = line.find('=');
      if (equals == std::string::npos) {
        Fail(number, "no \"=\" in " + Quote(line) + "; each line is key=value");
      }
      const std::string key = Trim(std::string_view(line).substr(0, equals));
      if (key.empty()) Fail(number, "no key before \"=\" in " + Quote(line));
      bool known = false;
      for (const ProfileKey& k : kKeys) known = known || key == k.name;
      if (!known) Fail(number, "unknown key " + Quote(key) + " (kemba-updater --help lists them)");
      // emplace keeps the first line, so the duplicate is reported at the second line together
      // with the first line's number.
      const auto [it, added] =
          entries_.emplace(key, Entry{Trim(std::string_view(line).substr(equals + 1)), number});
      if (!added) {
        Fail(number, key + " is given twice (first on line " + std::to_string(it->second.line) +
                         ")");
      }
    }
  }

  // Returns nullopt only when the key has no line, so a "key=" line gives an empty string instead.
  std::optional<std::string> Value(const std::string& key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.value;
  }

  // A string resource: its length, then the check of the plain value or of each per-locale one.
  void TakeResource(const std::string& key, int resource, Check check, ProfileFile& profile) {
    const std::string& value = entries_.at(key).value;
    // The length is counted over the whole raw value, locale names and separators of a table
    // included.
    if (CodePoints(value) > kMaxResourceCharacters) {
      Bad(key, "is longer than the " + std::to_string(kMaxResourceCharacters) +
                   " characters a string resource holds");
    }
    // A value is read as a table only for the four localized keys and only when it holds "=". Any
    // other value goes to the plain check.
    if (kLocalizedKeys.count(key) != 0 && value.find('=') != std::string::npos) {
      if (!Value("languages")) {
        Bad(key, "is a per-locale table, which needs the languages key");
      }
      LocaleTable table;
      if (std::string problem = TableProblem(value, check, &table); !problem.empty()) {
        Bad(key, problem);
      }
      const std::optional<std::string> defaultLocale = Value("defaultLocale");
      bool hasDefault = false;
      // Comparing with an empty optional is false, so hasDefault stays false without
      // defaultLocale.
      for (const auto& [locale, text] : table) hasDefault = hasDefault || locale == defaultLocale;
      if (defaultLocale && !hasDefault) {
        Bad(key, "has no entry for the default locale " + Quote(*defaultLocale));
      }
    } else if (std::string problem = check(value); !problem.empty()) {
      Bad(key, problem);
    }
    // The raw text is stored even for a table; the parsed table is only a check and is dropped.
    profile.strings[resource] = value;
  }

  void Take(const std::string& key, ProfileFile& profile) {
    const std::string& value = entries_.at(key).value;
    if (key == "manifestHost") {
      TakeResource(key, kManifestHostString, HostCheck, profile);
      // The raw value, scheme included, also becomes the manifestCacheHost endpoint.
      profile.values["manifestCacheHost"] = value;
    } else if (key == "partnerId") {
      TakeResource(key, kPartnerIdString, IdentifierCheck, profile);
    } else if (key == "skinPartnerId") {
      TakeResource(key, kSkinPartnerIdString, IdentifierCheck, profile);
    } else if (key == "launchPackageId") {
      TakeResource(key, kLaunchPackageIdString, IdentifierCheck, profile);
    } else if (key == "fallbackVersion") {
      TakeResource(key, kFallbackVersionString, IdentifierCheck, profile);
    } else if (key == "skinPackageId") {
      TakeResource(key, kSkinPackageIdString, IdentifierCheck, profile);
    } else if (key == "packageId") {
      TakeResource(key, kPackageIdString, IdentifierCheck, profile);
    } else if (key == "productName") {
      TakeResource(key, kProductNameString, TextCheck, profile);
    } else if (key == "folderName") {
      TakeResource(key, kFolderNameString, TextCheck, profile);
    } else if (key == "languages") {
      LocaleTable table;
      // Each entry of languages is locale=display name, with the name under the text check.
      if (std::string problem = TableProblem(value, TextCheck, &table); !problem.empty()) {
        Bad(key, problem);
      }
      if (!Value("defaultLocale")) {
        Fail(entries_.at(key).line, "languages is given without defaultLocale");
      }
      // This stores the whole languages text as a resource, after the length and text checks on
      // the whole value.
      TakeResource(key, kLanguagesString, TextCheck, profile);
    } else if (key == "defaultLocale") {
      const std::optional<std::string> languages = Value("languages");
      // Fails here even when languages appears on a later line, since every line was read before
      // any Take.
      if (!languages) Fail(entries_.at(key).line, "defaultLocale is given without languages");
      TakeResource(key, kDefaultLocaleString, LocaleCheck, profile);
      bool offered = false;
      for (const auto& [locale, name] : SplitLocaleTable(*languages)) {
        offered = offered || locale == value;
      }
      if (!offered) {
        Bad(key, "is not one of the locales of languages (line " +
                     std::to_string(entries_.at("languages").line) + ")");
      }
    } else if (key == "dataPath") {
      // The default Kemba/<partnerId>/<packageId> from Read is used only when this key has no
      // line.
      if (std::string problem = publish::FilePathProblem(value); !problem.empty()) {
        Bad(key, problem + " (it is a relative folder below the temporary folder)");
      }
      profile.relativeDataPath = value;
    } else if (key == "geolocationUrl" || key == "analyticsTransfersUrl" ||
               key == "analyticsEventsUrl") {
      if (std::string problem = UrlCheck(value); !problem.empty()) Bad(key, problem);
      // The URL is stored in values under its own key name.
      profile.values[key] = value;
    } else if (key == "trustedKeyFile" || key == "recoveryKeyFile") {
      // A reference to the profile's own list, so FileListProblem appends to it directly.
      std::vector<std::string>& files =
          key == "trustedKeyFile" ? profile.trustedKeyFiles : profile.recoveryKeyFiles;
      if (std::string problem = FileListProblem(value, base_, key == "trustedKeyFile", &files);
          !problem.empty()) {
        Bad(key, problem);
      }
    } else if (key == "caFile") {
      std::vector<std::string> files;
      // More than one file is refused before the list check. After that, a passing FileListProblem
      // has pushed exactly one file, which makes front() valid.
      if (value.find(';') != std::string::npos) Bad(key, "names more than one file");
      if (std::string problem = FileListProblem(value, base_, false, &files); !problem.empty()) {
        Bad(key, problem);
      }
      profile.caFile = files.front();
    }
  }

  // The path as given, used in every message and in ProfileFile::path.
  fs::path path_;
  // The folder that relative key and CA file names start from.
  fs::path base_;
  // One entry per key. ReadLines fills it, and then Read and Take only read it.
  Entries entries_;
};

}  // namespace

const std::vector<ProfileKey>& ProfileKeys() { return kKeys; }

std::string DerivedDataPath(const std::string& partnerId, const std::string& packageId) {
  // One folder per partner and package: partnerId "acme" with packageId "viewer" gives
  // "Kemba/acme/viewer".
  return "Kemba/" + partnerId + "/" + packageId;
}

BuildProfile ProfileFile::ToBuildProfile(const BuildProfile& compiled) const {
  // A fresh profile: only supportHost and the catalogs come from compiled, and its name records
  // the file's path.
  BuildProfile profile;
  profile.name = "file " + path;
  profile.strings = strings;
  profile.values = values;
  profile.values["supportHost"] = compiled.Value("supportHost");
  profile.catalogs = compiled.catalogs;
  return profile;
}

void ProfileFile::ApplyTo(UpdaterParameters& parameters) const {
  // The three fields are overwritten, with empty lists and an empty CA path too.
  parameters.trustedKeyFiles = trustedKeyFiles;
  parameters.recoveryKeyFiles = recoveryKeyFiles;
  parameters.caFile = caFile;
}

ProfileFile ParseProfileFile(const std::string& text, const fs::path& path) {
  // A fresh Reader per call, so no entries carry over between files.
  return Reader(path).Read(text);
}

ProfileFile ReadProfileFile(const fs::path& path) {
  const auto refuse = [&path](const std::string& why) {
    return ProfileFileError(path.string() + ": " + why);
  };
  std::error_code ec;
  // A failed stat leaves exists false; open then reports the real error with strerror.
  const fs::file_status status = fs::status(path, ec);
  // A folder, FIFO or device is refused before open, which could block on a FIFO.
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw refuse("cannot be read: not a regular file");
  }
  // O_CLOEXEC keeps the descriptor out of any child process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw refuse(std::string("cannot be read: ") + std::strerror(error));
  }
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw refuse(std::string("cannot be read: ") + std::strerror(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // The size is checked after each append, so up to 1 MiB plus one buffer is read before the
    // refusal. Exactly 1 MiB passes.
    if (text.size() > kMaxProfileBytes) {
      ::close(fd);
      throw refuse("is larger than 1 MiB, which no profile is");
    }
  }
  ::close(fd);
  return ParseProfileFile(text, path);
}

}  // namespace kiv::updater
