// The package document the manifest host serves for one package version: what is written and
// how it is laid out as XML.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/manifest/geofence_policy.h"

namespace kiv::publish {

struct PublishedFile {
  std::string path;  // inside the package, "/"-separated
  uint32_t chunkSize = 0;
  uint64_t size = 0;
  std::vector<uint32_t> checksums;  // one per chunk
};

struct PackageDescription {
  std::string id;
  std::string name;
  std::string partnerId;
  std::string versionId;
  std::string run;  // empty: no program to run
  bool active = true;
  // Unset writes no version element, so every country is allowed.
  GeofencePolicy policy = GeofencePolicy::Unset;
  std::vector<std::string> countryCodes;
  std::vector<PublishedFile> files;
};

// The XML text of the package document, in element form. Values are written as given; the
// publisher checks them before.
std::string WritePackageXml(const PackageDescription& package);

// Text with '&', '<', '>' and '"' escaped for XML element text.
std::string EscapeXml(const std::string& text);

}  // namespace kiv::publish
