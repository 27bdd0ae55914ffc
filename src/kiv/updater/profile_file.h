// A profile file: the identifiers, endpoints and key files of one application, read at start so
// that one kemba-updater program can download and launch another publisher's package.
//
// The format is one "key=value" per line, UTF-8. Blank lines and lines whose first non-blank
// character is "#" are skipped; blanks around the key and the value are dropped (a "#" inside a
// value is part of it). Every key may appear once. A profile file stands on its own: nothing is
// taken from the compiled profile except its message catalogs and support host (the texts name
// the support site and the catalogs are looked up by those texts).
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/updater/build_profile.h"
#include "kiv/updater/updater_parameters.h"

namespace kiv::updater {

// The file cannot be read or is refused; what() is "FILE:LINE: what is wrong", or "FILE: ..."
// when no single line is at fault (a missing key, an unreadable file).
class ProfileFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One key of a profile file; resource is the string table id it stands for, 0 for a value that
// has none.
struct ProfileKey {
  const char* name;
  int resource;
  bool required;
  const char* meaning;
};

// Every key a profile file may hold, in the order the documentation lists them.
const std::vector<ProfileKey>& ProfileKeys();

// The name of the profile file looked for beside the program.
inline constexpr const char* kProfileFileName = "kemba-updater.profile";

struct ProfileFile {
  // The file as it was named; messages use it.
  std::string path;
  // The string resources (102 to 113) the file gives.
  StringTable strings;
  // The named endpoints: manifestCacheHost (the manifestHost key), geolocationUrl,
  // analyticsTransfersUrl, analyticsEventsUrl.
  std::map<std::string, std::string> values;
  // The data folder below the temporary folder: dataPath, else "Kemba/<partnerId>/<packageId>".
  std::string relativeDataPath;
  // Absolute and normalised; relative paths in the file are taken from the file's folder.
  std::vector<std::string> trustedKeyFiles;
  std::vector<std::string> recoveryKeyFiles;
  std::string caFile;

  // The compiled profile with this file's string table and endpoints: its message catalogs and
  // support host stay, its own strings, endpoints and key file do not.
  BuildProfile ToBuildProfile(const BuildProfile& compiled) const;
  // Puts the key files and the CA bundle into the launch parameters.
  void ApplyTo(UpdaterParameters& parameters) const;
};

// The data folder of a profile file without dataPath: one folder per partner and package, so two
// applications never share a data folder.
std::string DerivedDataPath(const std::string& partnerId, const std::string& packageId);

// Reads and checks the file. Throws ProfileFileError.
ProfileFile ReadProfileFile(const std::filesystem::path& path);

// Checks the text of a profile file named path (relative key and CA paths are taken from its
// folder, which must exist only for the files they name). Throws ProfileFileError.
ProfileFile ParseProfileFile(const std::string& text, const std::filesystem::path& path);

}  // namespace kiv::updater
