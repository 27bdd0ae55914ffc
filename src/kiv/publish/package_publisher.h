// Publishes one version of a package below a root folder that a static HTTP server serves as
// both the manifest host and the download nodes:
//   ROOT/manifests/<package>/<version>.xml   the package document (and current.xml)
//   ROOT/packages/<partner>/<package>/<version>/<file path>   the files the nodes serve
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv/manifest/geofence_policy.h"
#include "kiv/publish/manifest_signer.h"
#include "kiv/publish/package_manifest_writer.h"

namespace kiv::publish {

enum class FilePlacement : uint8_t {
  // Copies, so later edits of the sources cannot change what is served: a reflink (shared
  // extents, copy on write) where the file system offers one, else the bytes are copied.
  Copy,
  // Hard links where the file system allows them, copies elsewhere: no space is used, but
  // editing a source file afterwards changes the published version.
  Link,
};

struct PackagePublishOptions {
  static constexpr uint32_t kDefaultChunkSize = 1u << 20;

  std::filesystem::path sourceFolder;
  std::filesystem::path root;
  std::string partnerId;
  std::string packageId;
  std::string versionId;
  std::string name;  // empty: the package id
  std::string run;   // a file path inside the package, or empty
  uint32_t chunkSize = kDefaultChunkSize;
  // Unset: no country rule. Whitelist and Blacklist need country codes; None takes none.
  GeofencePolicy policy = GeofencePolicy::Unset;
  std::vector<std::string> countryCodes;
  bool active = true;
  bool writeCurrent = true;  // also make this version the package's current one
  bool replace = false;      // publish again over an existing version
  FilePlacement placement = FilePlacement::Copy;
  // Set: each manifest written gets its signed statement beside it (M.sig).
  std::optional<SigningOptions> signing;
};

struct PublishedPackage {
  std::filesystem::path manifestPath;             // ROOT/manifests/<package>/<version>.xml
  std::filesystem::path filesFolder;              // ROOT/packages/<partner>/<package>/<version>
  PackageDescription description;                 // what the manifest says
  std::vector<std::filesystem::path> statements;  // the M.sig files written, when signing
};

class PackagePublisher {
 public:
  // Checks the options and the source folder before anything is written, lays the files out
  // in a staging folder while checksumming every chunk of what will be served, moves the
  // folder into place, and only then writes the version's manifest and current.xml, each
  // checked to load as a package first. When signing, the statements are made from the staged
  // files before anything moves, and each is written right after its manifest. A version that
  // exists is refused unless replace is set. Throws PublishException; on failure no staging folder
  // is left and nothing that was published before has changed.
  PublishedPackage Publish(const PackagePublishOptions& options) const;

  // Throws PublishException for options that cannot make a package (names, chunk size,
  // policy and codes), without touching the file system.
  static void CheckOptions(const PackagePublishOptions& options);

  static std::filesystem::path ManifestPath(const std::filesystem::path& root,
                                            const std::string& packageId,
                                            const std::string& versionId);
  static std::filesystem::path CurrentManifestPath(const std::filesystem::path& root,
                                                   const std::string& packageId);
  static std::filesystem::path FilesFolder(const std::filesystem::path& root,
                                           const std::string& partnerId,
                                           const std::string& packageId,
                                           const std::string& versionId);
};

}  // namespace kiv::publish
