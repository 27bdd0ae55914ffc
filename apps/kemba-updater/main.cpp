// kemba-updater: downloads the Corvan Update package and its skin, then launches it. A profile
// file (--profile FILE, else kemba-updater.profile beside the program) supplies the string table,
// endpoints and keys; without one, the build profile linked into the program (shipped or demo).
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/locale/custom_boost_locale.h"
#include "kiv/updater/build_profile.h"
#include "kiv/updater/posix/dialog_view_factory.h"
#include "kiv/updater/posix/kemba_updater.h"
#include "kiv/updater/profile_file.h"
#include "kiv/updater/updater_options.h"
#include "kiv/updater/updater_parameters.h"

namespace {

using kiv::updater::BuildProfile;
using kiv::updater::ProfileFile;
using kiv::updater::UpdaterOptions;
using kiv::updater::UpdaterParameters;

// The exit status of a command line or profile file that was refused before anything was done.
constexpr int kRefused = 2;
// The data folder of the compiled profile, below the temporary folder.
constexpr const char* kCompiledDataPath = "Kemba/Corvan Update/KLV";

constexpr int kDemoBasePort = 18080;
constexpr int kDemoPortCount = 7;

// The demo build may be pointed at a local CDN on other ports (the end-to-end tests run one
// beside a demo): KIV_CDN_BASE_PORT, the variable scripts/local-cdn reads, moves every
// 127.0.0.1 port of the profile from 18080-18086 to the same offset from the new base.
std::optional<int> DemoBasePort(const BuildProfile& profile) {
  if (profile.name != "demo") return std::nullopt;
  const char* text = std::getenv("KIV_CDN_BASE_PORT");
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (*end != '\0' || port < 1024 || port > 65535 - kDemoPortCount) {
    std::cerr << "KIV_CDN_BASE_PORT must be a port from 1024 to " << 65535 - kDemoPortCount << "\n";
    std::exit(2);
  }
  return static_cast<int>(port);
}

std::string MovePorts(const std::string& text, int basePort) {
  static const std::regex local("127\\.0\\.0\\.1:(\\d+)");
  std::string result;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), local), end; it != end; ++it) {
    const int port = std::stoi((*it)[1].str());
    result.append(last, (*it)[0].first);
    const int offset = port - kDemoBasePort;
    const int moved = offset >= 0 && offset < kDemoPortCount ? basePort + offset : port;
    result += "127.0.0.1:" + std::to_string(moved);
    last = (*it)[0].second;
  }
  result.append(last, text.cend());
  return result;
}

BuildProfile EffectiveProfile() {
  BuildProfile profile = kiv::updater::ProgramBuildProfile();
  if (const std::optional<int> base = DemoBasePort(profile)) {
    for (auto& [id, value] : profile.strings) value = MovePorts(value, *base);
    for (auto& [key, value] : profile.values) value = MovePorts(value, *base);
  }
  return profile;
}

// The running program, where kemba-updater.profile is looked for beside it.
std::filesystem::path ProgramPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
}

// The user's own language leads the language list, so that it is the one preselected (and the
// one taken when the choice cannot be asked for): "de_DE.UTF-8" matches the key "de_DE", else
// "de".
void PutUserLanguageFirst(UpdaterParameters& parameters) {
  if (parameters.languages.empty()) return;
  std::string name = kiv::locale::CustomBoostLocale::DefaultLocaleName();
  name = name.substr(0, name.find_first_of(".@"));
  const std::string language = name.substr(0, name.find('_'));
  for (const std::string& key : {name, language}) {
    if (key.empty()) continue;
    auto& languages = parameters.languages;
    for (auto it = languages.begin(); it != languages.end(); ++it) {
      if (it->first != key) continue;
      std::rotate(languages.begin(), it, it + 1);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  UpdaterOptions options;
  try {
    options = kiv::updater::ParseUpdaterOptions(arguments);
  } catch (const kiv::updater::UsageError& e) {
    std::cerr << "kemba-updater: " << e.what() << "\nTry \"kemba-updater --help\".\n";
    return kRefused;
  }
  if (options.help) {
    std::cout << kiv::updater::UsageText();
    return 0;
  }
  if (options.version) {
    std::cout << "kemba-updater " << KIV_VERSION << "\n";
    return 0;
  }
  try {
    // The profile file, when there is one, is read before anything is shown or written: a file
    // that is refused ends the run here.
    std::optional<ProfileFile> profileFile;
    if (const auto path = kiv::updater::ProfileFilePath(options, ProgramPath())) {
      try {
        profileFile = kiv::updater::ReadProfileFile(*path);
      } catch (const kiv::updater::ProfileFileError& e) {
        std::cerr << "kemba-updater: " << e.what() << "\n";
        return kRefused;
      }
    }
    const BuildProfile profile = profileFile
                                     ? profileFile->ToBuildProfile(
                                           kiv::updater::ProgramBuildProfile())
                                     : EffectiveProfile();
    kiv::updater::kemba::posix::KembaUpdater application(profile.Value("supportHost"));
    kiv::file::posix::FilesystemImpl fileSystem;
    std::string tempFolder;
    try {
      tempFolder = fileSystem.TempFolder().string();
    } catch (const std::exception&) {
      // Without a temporary folder the data folder is the relative path alone.
    }
    UpdaterParameters parameters = UpdaterParameters::Load(
        profile.strings, tempFolder,
        profileFile ? profileFile->relativeDataPath : kCompiledDataPath, options.arguments);
    if (profileFile) profileFile->ApplyTo(parameters);
    parameters.elevate = false;
    PutUserLanguageFirst(parameters);
    return application.Run(parameters, profile, kiv::updater::posix::MakeDialogView());
  } catch (const std::exception& e) {
    std::cerr << "kemba-updater: " << e.what() << "\n";
    return 1;
  }
}
