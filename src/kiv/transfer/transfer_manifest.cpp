// Loading and saving a stored transfer record.
#include "kiv/transfer/transfer_manifest.h"

#include <boost/property_tree/ptree.hpp>

#include "kiv/manifest/manifest_exceptions.h"

namespace kiv {

namespace {

// Returns the value of a direct child key, which must exist and be a plain value with no children.
// An empty value is accepted.
std::string Member(const boost::property_tree::ptree& tree, const char* key) {
  const auto found = tree.find(key);
  if (found == tree.not_found()) {
    throw ManifestParseException(std::string("transfer record has no ") + key);
  }
  if (!found->second.empty()) {
    throw ManifestParseException(std::string("transfer record's ") + key + " is not a value");
  }
  return found->second.data();
}

}  // namespace

void TransferManifest::Load(const boost::property_tree::ptree& tree) {
  // The reset means that fields not read here take TransferParams' defaults instead of keeping
  // values from an earlier load.
  params = TransferParams();
  params.transferId = Member(tree, "transferId");
  params.partnerId = Member(tree, "partnerId");
  params.packageId = Member(tree, "packageId");
  params.versionId = Member(tree, "versionId");
  params.destPath = Member(tree, "destPath");
}

void TransferManifest::Save(boost::property_tree::ptree& tree) const {
  try {
    params.Describe(tree);
  } catch (const std::exception& e) {
    // Any standard exception from Describe is rethrown as ManifestParseException, so callers catch
    // a single type on save and on load.
    throw ManifestParseException(e.what());
  }
}

}  // namespace kiv
