// Writing the package document.
#include "kiv/publish/package_manifest_writer.h"

#include <cstdio>

namespace kiv::publish {

namespace {

// Any value other than Whitelist and Blacklist, Unset included, is written as "None";
// WritePackageXml writes no policy for Unset anyway.
const char* PolicyName(GeofencePolicy policy) {
  switch (policy) {
    case GeofencePolicy::Whitelist:
      return "Whitelist";
    case GeofencePolicy::Blacklist:
      return "Blacklist";
    default:
      return "None";
  }
}

// Writes one line, indent then escaped value inside the named tags; the indent strings carry the
// nesting depth.
void Element(std::string& out, const char* indent, const char* name, const std::string& value) {
  out += indent;
  out += '<';
  out += name;
  out += '>';
  out += EscapeXml(value);
  out += "</";
  out += name;
  out += ">\n";
}

// Each checksum becomes exactly eight lowercase hex digits with no separators: {0x1, 0xdeadbeef}
// gives "00000001deadbeef"; hex holds the eight digits plus the terminator snprintf writes.
std::string Checksums(const std::vector<uint32_t>& checksums) {
  std::string text;
  text.reserve(checksums.size() * 8);
  char hex[9];
  for (const uint32_t checksum : checksums) {
    std::snprintf(hex, sizeof hex, "%08x", checksum);
    text.append(hex, 8);
  }
  return text;
}

}  // namespace

// Only these four characters change; the apostrophe and all other bytes pass through as they are.
std::string EscapeXml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The element order is fixed; with a policy set, the version id and run appear twice, at package
// level and inside the version element.
std::string WritePackageXml(const PackageDescription& package) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package>\n";
  Element(out, "  ", "id", package.id);
  Element(out, "  ", "name", package.name);
  Element(out, "  ", "partnerId", package.partnerId);
  Element(out, "  ", "versionId", package.versionId);
  if (!package.run.empty()) Element(out, "  ", "run", package.run);
  Element(out, "  ", "isActive", package.active ? "true" : "false");
  if (package.policy != GeofencePolicy::Unset) {
    out += "  <version>\n";
    Element(out, "    ", "id", package.versionId);
    if (!package.run.empty()) Element(out, "    ", "run", package.run);
    Element(out, "    ", "policy", PolicyName(package.policy));
    if (!package.countryCodes.empty()) {
      out += "    <countryCodes>\n";
      for (const std::string& code : package.countryCodes) {
        Element(out, "      ", "countryCode", code);
      }
      out += "    </countryCodes>\n";
    }
    out += "  </version>\n";
  }
  out += "  <files>\n";
  for (const PublishedFile& file : package.files) {
    out += "    <file>\n";
    Element(out, "      ", "path", file.path);
    Element(out, "      ", "chunksize", std::to_string(file.chunkSize));
    Element(out, "      ", "size", std::to_string(file.size));
    Element(out, "      ", "checksums", Checksums(file.checksums));
    out += "    </file>\n";
  }
  out += "  </files>\n</package>\n";
  return out;
}

}  // namespace kiv::publish
