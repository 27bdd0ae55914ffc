// Publishing a package version: checks, file layout with chunk checksums, manifests.
#include "kiv/publish/package_publisher.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <system_error>

#include "kiv/file/posix/file_clone.h"
#include "kiv/file/posix/unique_fd.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/manifest_text_parser.h"
#include "kiv/manifest/standard_package_manifest.h"
#include "kiv/publish/atomic_file_writer.h"
#include "kiv/publish/chunk_checksummer.h"
#include "kiv/publish/publish_exception.h"
#include "kiv/publish/publish_names.h"
#include "kiv/publish/source_scanner.h"

namespace kiv::publish {

namespace fs = std::filesystem;

namespace {

using file::posix::UniqueFd;

// Turns an errno value into a PublishException naming the action and the path; strerror gives the
// text.
[[noreturn]] void FailErrno(const std::string& what, const fs::path& path, int error) {
  throw PublishException("cannot " + what + " " + Printable(path.string()) + ": " +
                         std::strerror(error));
}

// kind names the value in the message, as in partner id "x" followed by IdentifierProblem's text.
void CheckIdentifier(const char* kind, const std::string& value) {
  if (std::string problem = IdentifierProblem(value); !problem.empty()) {
    throw PublishException(std::string(kind) + " \"" + Printable(value) + "\" " + problem);
  }
}

// Places one source file at target (a hard link of the very file opened, or a copy) and
// returns the checksums of the bytes that target now holds.
PublishedFile PlaceFile(const SourceFile& source, const fs::path& target, uint32_t chunkSize,
                        FilePlacement placement) {
  // O_NOFOLLOW: the scanner resolved links already; a link appearing since is not followed.
  // O_NONBLOCK: a pipe put in the file's place must not hang the publisher.
  UniqueFd in(open(source.location.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.Get() < 0) FailErrno("open", source.location, errno);
  struct stat info {};
  if (fstat(in.Get(), &info) != 0) FailErrno("read", source.location, errno);
  // fstat checks the descriptor, so the type tested is that of the very file opened, not of
  // whatever the path names now.
  if (!S_ISREG(info.st_mode)) {
    throw PublishException("cannot publish \"" + Printable(source.path) +
                           "\": it is no longer a regular file");
  }
  // The size is taken once from the opened file; the checksummed byte count is compared with it
  // below.
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  try {
    FileManifest::ChunkCount(chunkSize, size);
  } catch (const ManifestOverflowException&) {
    throw PublishException(
        "cannot publish \"" + Printable(source.path) + "\": " + std::to_string(size) +
        " bytes in chunks of " + std::to_string(chunkSize) + " bytes make more than " +
        std::to_string(FileManifest::kMaxChunkCount) + " chunks; choose a larger chunk size");
  }

  std::error_code ec;
  // Files in subfolders need their parent folders inside staging; an existing folder is no error.
  fs::create_directories(target.parent_path(), ec);
  if (ec) FailErrno("create the folder", target.parent_path(), ec.value());

  // Linking the open descriptor's file keeps the checksums and the published bytes the same
  // file; a reflink (btrfs, XFS) is a copy at no cost. The checksums are taken from what the
  // target holds, in the one pass that places it.
  ChunkChecksummer checksummer(chunkSize);
  const file::posix::FileCloneResult placed = file::posix::CloneOrLinkOrCopy(
      in.Get(), source.location, target, 0644, placement == FilePlacement::Link,
      [&checksummer](const char* data, size_t length) { checksummer.Update(data, length); });
  if (placed.error != 0) FailErrno(placed.operation, placed.path, placed.error);
  // A byte count that differs from the fstat size means the file grew or shrank between fstat and
  // the copy, and the result is refused.
  if (checksummer.Size() != size) {
    throw PublishException("cannot publish \"" + Printable(source.path) +
                           "\": it changed while it was being published");
  }
  return PublishedFile{source.path, chunkSize, size, checksummer.Finish()};
}

// The package document must load through the same reader the clients use; anything else is a
// fault of the publisher, and is never written.
void CheckLoads(const std::string& text, const PackageDescription& description) {
  try {
    std::istringstream stream(text);
    boost::property_tree::ptree tree;
    ParseXmlManifest(stream, tree);
    StandardPackageManifest manifest;
    manifest.Load(tree);
    // A PublishException thrown here is not a ManifestException, so it passes the catch below
    // unchanged.
    if (manifest.GetFiles().size() != description.files.size()) {
      throw PublishException("the manifest of " + description.id + " lost files");
    }
  } catch (const ManifestException&) {
    throw PublishException("the manifest of package " + description.id + " version " +
                           description.versionId + " would not load as a package");
  }
}

}  // namespace

// root/manifests/ID/VERSION.xml; current.xml lies in the same folder, which is why CheckOptions
// reserves "current".
fs::path PackagePublisher::ManifestPath(const fs::path& root, const std::string& packageId,
                                        const std::string& versionId) {
  return root / "manifests" / packageId / (versionId + ".xml");
}

fs::path PackagePublisher::CurrentManifestPath(const fs::path& root, const std::string& packageId) {
  return ManifestPath(root, packageId, "current");
}

// Files go below root/packages/PARTNER/ID/VERSION, one folder per version.
fs::path PackagePublisher::FilesFolder(const fs::path& root, const std::string& partnerId,
                                       const std::string& packageId, const std::string& versionId) {
  return root / "packages" / partnerId / packageId / versionId;
}

// Looks only at the option values, without touching the file system, so a caller can run it first.
void PackagePublisher::CheckOptions(const PackagePublishOptions& options) {
  CheckIdentifier("partner id", options.partnerId);
  CheckIdentifier("package id", options.packageId);
  CheckIdentifier("version", options.versionId);
  // current.xml names the current version; a version of that name would overwrite it.
  if (options.versionId == "current") {
    throw PublishException("version \"current\" is reserved for the package's current version");
  }
  if (!options.name.empty()) {
    if (std::string problem = TextProblem(options.name); !problem.empty()) {
      throw PublishException("package name \"" + Printable(options.name) + "\" " + problem);
    }
  }
  if (!options.run.empty()) {
    if (std::string problem = FilePathProblem(options.run); !problem.empty()) {
      throw PublishException("run path \"" + Printable(options.run) + "\" " + problem);
    }
  }
  if (options.chunkSize == 0) throw PublishException("the chunk size must be at least 1 byte");
  for (const std::string& code : options.countryCodes) {
    if (std::string problem = CountryCodeProblem(code); !problem.empty()) {
      throw PublishException("country code \"" + Printable(code) + "\" " + problem);
    }
  }
  // Unset and None forbid country codes, and Whitelist and Blacklist need at least one.
  switch (options.policy) {
    case GeofencePolicy::Unset:
    case GeofencePolicy::None:
      if (!options.countryCodes.empty()) {
        throw PublishException("country codes need the policy Whitelist or Blacklist");
      }
      break;
    case GeofencePolicy::Whitelist:
    case GeofencePolicy::Blacklist:
      if (options.countryCodes.empty()) {
        throw PublishException("the policies Whitelist and Blacklist need country codes");
      }
      break;
  }
}

// Order matters: checks, key place and sequence before any copy; files staged and checksummed;
// text rendered, loaded and signed; the staged folder swapped in; manifests and statements written
// last.
PublishedPackage PackagePublisher::Publish(const PackagePublishOptions& options) const {
  CheckOptions(options);

  std::error_code ec;
  // canonical needs the folder to exist and sets ec when it does not, which gives the same "not a
  // folder" error.
  const fs::path source = fs::canonical(options.sourceFolder, ec);
  if (ec || !fs::is_directory(source)) {
    throw PublishException(options.sourceFolder.string() + " is not a folder");
  }
  if (fs::exists(options.root, ec) && !fs::is_directory(options.root, ec)) {
    throw PublishException(options.root.string() + " is not a folder");
  }
  // The root may not exist yet; weakly_canonical resolves the existing part of it, so the
  // inside-source test compares real paths.
  const fs::path root = fs::weakly_canonical(fs::absolute(options.root), ec);
  if (ec)
    throw PublishException("cannot use the root " + options.root.string() + ": " + ec.message());
  // The published files would otherwise become part of the next scan of the source.
  if (SourceScanner::IsInside(root, source)) {
    throw PublishRefusedException("the root " + options.root.string() +
                                  " lies inside the source folder " +
                                  options.sourceFolder.string());
  }

  // The expiry and the key's place are checked before anything is written.
  std::optional<ManifestSigner> signer;
  if (options.signing) {
    signer.emplace(*options.signing);
    signer->CheckKeyOutsideRoot(root);
  }

  PublishedPackage result;
  result.manifestPath = ManifestPath(root, options.packageId, options.versionId);
  result.filesFolder = FilesFolder(root, options.partnerId, options.packageId, options.versionId);
  // exists with an error code reports false on failure, so an unreadable path counts as not
  // published.
  if (!options.replace &&
      (fs::exists(result.manifestPath, ec) || fs::exists(result.filesFolder, ec))) {
    throw PublishException("version " + options.versionId + " of package " + options.packageId +
                           " is already published in " + root.string() +
                           " (--replace publishes it again)");
  }
  // Checks a given sequence without recording it, so a refusal comes before a single file is
  // copied.
  if (signer) signer->CheckSequence(root, options.partnerId, options.packageId);

  const std::vector<SourceFile> files = SourceScanner().Scan(source);
  PackageDescription& description = result.description;
  description.id = options.packageId;
  description.name = options.name.empty() ? options.packageId : options.name;
  description.partnerId = options.partnerId;
  description.versionId = options.versionId;
  description.run = options.run;
  description.active = options.active;
  description.policy = options.policy;
  description.countryCodes = options.countryCodes;
  if (!options.run.empty()) {
    bool found = false;
    // The run path must equal a scanned file path exactly.
    for (const SourceFile& file : files) found = found || file.path == options.run;
    if (!found) {
      throw PublishRefusedException("run path \"" + Printable(options.run) +
                                    "\" is not a file of the package");
    }
  }
  // Refuse an impossible chunk count before copying anything.
  for (const SourceFile& file : files) {
    try {
      FileManifest::ChunkCount(options.chunkSize, file.size);
    } catch (const ManifestOverflowException&) {
      throw PublishException(
          "cannot publish \"" + Printable(file.path) + "\": " + std::to_string(file.size) +
          " bytes in chunks of " + std::to_string(options.chunkSize) + " bytes make more than " +
          std::to_string(FileManifest::kMaxChunkCount) + " chunks; choose a larger chunk size");
    }
  }

  // The process id keeps two publishers of one version apart: version "1.2" in process 4242 stages
  // in ".1.2.staging-4242" beside the version folders.
  const std::string suffix = "-" + std::to_string(getpid());
  const fs::path staging =
      result.filesFolder.parent_path() / ("." + options.versionId + ".staging" + suffix);
  const fs::path replaced =
      result.filesFolder.parent_path() / ("." + options.versionId + ".replaced" + suffix);
  // A staging folder left by an earlier run with the same process id is cleared first.
  fs::remove_all(staging, ec);
  try {
    fs::create_directories(staging, ec);
    if (ec) FailErrno("create the folder", staging, ec.value());
    for (const SourceFile& file : files) {
      description.files.push_back(
          PlaceFile(file, staging / file.path, options.chunkSize, options.placement));
    }
    const std::string text = WritePackageXml(description);
    CheckLoads(text, description);
    // Signed from the staged files, so a failure here leaves everything published as it was.
    std::string versionStatement;
    std::string currentStatement;
    if (signer) {
      // The version and the current statement share one sequence, reserved only after every file
      // was staged and checked.
      const uint64_t sequence = signer->ReserveSequence(root, options.partnerId, options.packageId);
      versionStatement = signer->SignPackage(text, staging, options.partnerId,
                                             trust::StatementRole::ExplicitVersion, sequence);
      if (options.writeCurrent) {
        currentStatement = signer->SignPackage(text, staging, options.partnerId,
                                               trust::StatementRole::CurrentVersion, sequence);
      }
    }

    // The old folder is moved aside, the staged one moved in, and on failure the old one moved
    // back.
    bool hadOld = false;
    if (fs::exists(result.filesFolder, ec)) {
      fs::rename(result.filesFolder, replaced, ec);
      if (ec) FailErrno("move aside", result.filesFolder, ec.value());
      hadOld = true;
    }
    fs::rename(staging, result.filesFolder, ec);
    if (ec) {
      // The error is saved first because the restoring rename overwrites ec.
      const int error = ec.value();
      if (hadOld) fs::rename(replaced, result.filesFolder, ec);
      FailErrno("move into place", result.filesFolder, error);
    }
    // Failing to remove the old copy leaves it beside the version without failing the publication.
    if (hadOld) fs::remove_all(replaced, ec);

    const auto writeStatement = [&result](const fs::path& manifest, const std::string& statement) {
      const fs::path path = ManifestSigner::SignaturePath(manifest);
      WriteFileAtomically(path, statement);
      result.statements.push_back(path);
    };
    // Manifests come after the files are in place, and each statement follows its manifest.
    WriteFileAtomically(result.manifestPath, text);
    if (options.signing) writeStatement(result.manifestPath, versionStatement);
    if (options.writeCurrent) {
      const fs::path current = CurrentManifestPath(root, options.packageId);
      // current.xml gets the same text as the version's manifest.
      WriteFileAtomically(current, text);
      if (options.signing) writeStatement(current, currentStatement);
    }
  } catch (...) {
    // Whatever failed, the staging folder goes and the error goes on.
    fs::remove_all(staging, ec);
    throw;
  }
  return result;
}

}  // namespace kiv::publish
