// Loading and validating a package document.
#include "kiv/manifest/standard_package_manifest.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <new>

#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/standard_file_manifest.h"
#include "kiv/manifest/tree_values.h"

namespace kiv {

using manifest_detail::OptionalText;
using manifest_detail::RequiredText;

namespace {

// A run path in the normal form of file paths; a path that no file can have stays as it is.
std::string NormalRun(const std::string& run) {
  // An empty run means no run file and stays empty, so the check after the files are read passes.
  // "./bin//app" gives "bin/app". "../x" is kept as it is, matches no file path, and fails that
  // check.
  if (run.empty()) return run;
  return StandardFileManifest::NormalPath(run).value_or(run);
}

}  // namespace

StandardPackageManifest::StandardPackageManifest() = default;
StandardPackageManifest::~StandardPackageManifest() = default;

void StandardPackageManifest::Load(const boost::property_tree::ptree& tree) {
  try {
    const auto package = tree.find("package");
    if (package == tree.not_found())
      throw ManifestParseException("package: missing package element");
    // Only the first "package" child is read.
    LoadPackage(package->second);
  } catch (const ManifestParseException&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // Overflowing files and any failure of the tree itself read as an invalid package.
    throw ManifestParseException(std::string("package: ") + e.what());
  }
}

void StandardPackageManifest::LoadPackage(const boost::property_tree::ptree& package) {
  constexpr const char* kWhat = "package";
  // Only presence is checked here. Emptiness is checked after the files have loaded.
  id_ = RequiredText(package, "id", kWhat);
  name_ = RequiredText(package, "name", kWhat);
  partnerId_ = RequiredText(package, "partnerId", kWhat);
  versionId_ = RequiredText(package, "versionId", kWhat);
  // Compared with the files' paths, which load in their normal form.
  run_ = NormalRun(OptionalText(package, "run", ""));
  const auto active = package.find("isActive");
  isActive_ = true;
  // isActive is true when absent or when its text is not a boolean.
  if (active != package.not_found())
    isActive_ = manifest_detail::ParseBool(active->second.data()).value_or(true);

  const auto version = package.find("version");
  if (version != package.not_found()) {
    // The version is loaded into a local first, so a failing Load leaves version_ as it was.
    auto loaded = std::make_unique<PackageVersionManifest>();
    loaded->Load(version->second);
    version_ = std::move(loaded);
  }

  files_.clear();
  const auto files = package.find("files");
  if (files == package.not_found()) throw ManifestParseException("package: missing files");
  for (const auto& [key, child] : files->second) {
    // Unlike node lists, which skip foreign elements, any child other than "file" rejects the
    // package.
    if (key != "file") throw ManifestParseException("package: unexpected " + key + " in files");
    auto file = std::make_shared<StandardFileManifest>();
    file->Load(child);
    files_.push_back(std::move(file));
  }

  if (id_.empty() || name_.empty() || partnerId_.empty() || versionId_.empty()) {
    throw ManifestParseException("package: id, name, partnerId and versionId must not be empty");
  }

  // The derived lists are rebuilt on each load, and each file lands in exactly one of them. Two
  // files with the run path both go into runFiles_, and runFile_ becomes the later one.
  runFile_.reset();
  runFiles_.clear();
  otherFiles_.clear();
  for (const auto& file : files_) {
    // With run_ empty, this matches a file only if that file's path is also empty.
    if (file->GetPath() == run_) {
      runFile_ = file;
      runFiles_.push_back(file);
    } else {
      otherFiles_.push_back(file);
    }
  }
  if (!run_.empty() && !runFile_)
    throw ManifestParseException("package: run names no file: " + run_);

  if (version_) {
    if (version_->GetId() != versionId_)
      throw ManifestParseException("package: version id differs from versionId");
    // The version's run is normalised the same way before it is compared, so "./a" and "a" agree.
    if (NormalRun(version_->GetRun()) != run_)
      throw ManifestParseException("package: version run differs from run");
  }
}

bool StandardPackageManifest::IsCountryAllowed(const std::string& countryCode) const {
  // With no version element, every country is allowed.
  if (!version_) return true;
  const auto& codes = version_->GetCountryCodes();
  // This is an exact, case-sensitive string match. Under Whitelist {"DE"}, "de" is refused, and
  // any other policy value allows all countries.
  const bool listed = std::find(codes.begin(), codes.end(), countryCode) != codes.end();
  switch (version_->GetPolicy()) {
    case GeofencePolicy::Whitelist:
      return listed;
    case GeofencePolicy::Blacklist:
      return !listed;
    default:
      return true;
  }
}

}  // namespace kiv
