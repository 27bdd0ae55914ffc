// Reading kiv's configuration files and KIV_ variables.
#include "configuration.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "option_table.h"

namespace kiv::cli {

namespace fs = std::filesystem;

namespace {

// Strips spaces, tabs and carriage returns from both ends, so lines from files with CRLF endings
// parse like the others; a line of only such characters becomes empty.
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The file's "key = value" lines; a missing optional file has none.
std::vector<std::string> ReadLines(const std::string& path, bool required, bool& found) {
  std::ifstream in(path);
  found = static_cast<bool>(in);
  if (!in) {
    // errno is saved at once, before fs::exists can overwrite it with its own error. A missing
    // optional file is skipped quietly, but an optional file that exists and still cannot be
    // opened is refused.
    const int error = errno;
    std::error_code ec;
    if (required || fs::exists(path, ec)) {
      throw UsageError("the configuration file " + Quote(path) +
                       " cannot be read: " + std::strerror(error));
    }
    return {};
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // At the end of the file getline sets eof and fail, not bad, so only a real read error reaches
  // this throw.
  if (in.bad()) {
    throw UsageError("the configuration file " + Quote(path) + " cannot be read");
  }
  return lines;
}

}  // namespace

Environment ProcessEnvironment() {
  // The lambda calls getenv on every lookup, so it sees the environment as it is at each Find.
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::string EnvironmentName(const std::string& key) {
  std::string name = "KIV_";
  for (const char c : key) {
    name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

Configuration Configuration::Load(const std::optional<std::string>& configFile,
                                  const Environment& environment,
                                  const std::set<std::string>& knownKeys) {
  Configuration config;
  config.environment_ = environment;
  std::vector<std::pair<std::string, bool>> candidates;  // path, required
  // --config wins over KIV_CONFIG. An empty value from either falls through to the default search,
  // so KIV_CONFIG="" reads the user's file and then /etc/kiv/config.
  std::optional<std::string> chosen = configFile;
  if (!chosen) chosen = environment("KIV_CONFIG");
  if (chosen && !chosen->empty()) {
    candidates.emplace_back(*chosen, true);
  } else {
    const std::optional<std::string> xdg = environment("XDG_CONFIG_HOME");
    const std::optional<std::string> home = environment("HOME");
    // XDG_CONFIG_HOME counts only when it is absolute; a relative or empty one falls back to HOME.
    // With neither, only the system file is tried.
    if (xdg && fs::path(*xdg).is_absolute()) {
      candidates.emplace_back((fs::path(*xdg) / "kiv" / "config").string(), false);
    } else if (home && !home->empty()) {
      candidates.emplace_back((fs::path(*home) / ".config" / "kiv" / "config").string(), false);
    }
    candidates.emplace_back("/etc/kiv/config", false);
  }
  // Candidates are pushed strongest first, and files_ and lines_ keep that order, which Find's
  // first-match search depends on.
  for (const auto& [path, required] : candidates) {
    bool found = false;
    const std::vector<std::string> text = ReadLines(path, required, found);
    if (!found) continue;
    std::vector<Line> lines;
    for (size_t i = 0; i < text.size(); ++i) {
      const std::string line = Trim(text[i]);
      if (line.empty() || line[0] == '#') continue;
      // Blank and comment lines are skipped but still counted, so i + 1 is the line's 1-based
      // number in the file.
      const std::string where = path + " line " + std::to_string(i + 1);
      // The split is at the first '=', so "url = a=b" gives key "url" and value "a=b".
      const size_t equals = line.find('=');
      if (equals == std::string::npos) {
        throw UsageError("configuration " + where + ": expected \"key = value\", got " +
                         Quote(line));
      }
      const std::string key = Trim(line.substr(0, equals));
      if (knownKeys.count(key) == 0) {
        throw UsageError("configuration " + where + ": unknown key " + Quote(key) +
                         "; kiv config lists the keys");
      }
      lines.push_back({key, Trim(line.substr(equals + 1)), path, static_cast<int>(i + 1)});
    }
    // A file with no setting lines is still recorded, so Files() lists every file that was found.
    config.files_.push_back(path);
    config.lines_.push_back(std::move(lines));
  }
  return config;
}

std::optional<ConfigValue> Configuration::Find(const std::string& key, bool repeatable) const {
  const std::string variable = EnvironmentName(key);
  // A set variable shadows every file, even when it is empty; a non-repeatable one then yields one
  // empty string.
  if (const std::optional<std::string> value = environment_(variable); value) {
    ConfigValue found;
    found.origin = {Origin::Environment, variable};
    if (repeatable) {
      size_t start = 0;
      // With "a::b:" the pieces are "a", "", "b" and "", and the empty ones are dropped, leaving
      // {a, b}. A value of only colons gives no values but is still returned, so the files are not
      // consulted.
      while (start <= value->size()) {
        const size_t colon = value->find(':', start);
        const std::string part = value->substr(start, colon - start);
        if (!part.empty()) found.values.push_back(part);
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
    } else {
      found.values.push_back(*value);
    }
    return found;
  }
  // The first file holding the key decides it entirely; repeatable values are never merged across
  // files, and origin names the last matching line.
  for (const std::vector<Line>& lines : lines_) {
    ConfigValue found;
    for (const Line& line : lines) {
      if (line.key != key) continue;
      if (!repeatable) found.values.clear();  // the last line of a file wins
      found.values.push_back(line.value);
      found.origin = {Origin::File, line.file + " line " + std::to_string(line.number)};
    }
    if (!found.values.empty()) return found;
  }
  return std::nullopt;
}

}  // namespace kiv::cli
