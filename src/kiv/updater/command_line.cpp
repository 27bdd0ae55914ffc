// The command line given to the downloaded program, as one text or as arguments.
#include "kiv/updater/command_line.h"

#include "kiv/file/filesystem.h"
#include "kiv/settings/constants.h"
#include "kiv/updater/updater_parameters.h"

namespace kiv::updater {

// Parts keep the order of the calls, and a repeated key is stored twice rather than replaced.
void CommandLine::Add(std::string key, std::string value) {
  parts_.emplace_back(std::move(key), std::move(value));
}

// A double quote inside a value is not escaped, so this text is for reading only: parts (host, a)
// and (id, b) give " /host \"a\" /id \"b\"".
std::string CommandLine::ToString() const {
  std::string text;
  for (const auto& [key, value] : parts_) text += " /" + key + " \"" + value + "\"";
  return text;
}

// Each part gives two arguments, key first, so three parts give six arguments.
std::vector<std::string> CommandLine::ToArguments() const {
  std::vector<std::string> arguments;
  for (const auto& [key, value] : parts_) {
    arguments.push_back("/" + key);
    arguments.push_back(value);
  }
  return arguments;
}

// The part order is fixed. Host and id come only when set, then package, name and folder always,
// then locale, version, skin and log only when given.
CommandLine BuildCommandLine(const UpdaterParameters& parameters, const std::string& localeName,
                             const std::string& skinRunFile) {
  CommandLine line;
  if (!parameters.manifestHost.empty()) line.Add("host", parameters.manifestHost);
  if (!parameters.skinPartnerId.empty()) line.Add("id", parameters.skinPartnerId);
  line.Add("package", parameters.LaunchPackageId(localeName));
  line.Add("name", parameters.ProductName(localeName));
  line.Add("folder", parameters.FolderName(localeName));
  if (!localeName.empty()) line.Add("locale", localeName);
  const std::string version = parameters.Version();
  // A version left at Unspecified adds no version part.
  if (version != Unspecified) line.Add("version", version);
  if (!skinRunFile.empty()) {
    // The run file is taken relative to the skin folder even when it is rooted.
    line.Add("skin",
             file::Filesystem::Join(parameters.SkinPackageId(localeName), skinRunFile).string());
  }
  // -9 marks the log level as not given. Any other value, including 0, is passed as decimal text.
  if (parameters.logLevel != -9) line.Add("log", std::to_string(parameters.logLevel));
  return line;
}

}  // namespace kiv::updater
