// The content of one stored transfer record: the transfer's parameters.
#pragma once

#include "kiv/manifest/input_manifest.h"
#include "kiv/manifest/output_manifest.h"
#include "kiv/transfer/transfer_params.h"

namespace kiv {

class TransferManifest : public InputManifest, public OutputManifest {
 public:
  // Resets params, then reads "transferId", "partnerId", "packageId", "versionId", "destPath";
  // a missing or structured member raises ManifestParseException.
  void Load(const boost::property_tree::ptree& tree) override;
  // params' Describe.
  void Save(boost::property_tree::ptree& tree) const override;

  TransferParams params;
};

}  // namespace kiv
