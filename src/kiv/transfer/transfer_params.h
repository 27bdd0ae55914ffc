// What a transfer is: which package of which partner, which version, into which folder, under
// which identifier. "?" marks a value not given.
#pragma once

#include <cstdint>
#include <string>

#include "kiv/work/work_descriptor.h"

namespace kiv {

class TransferParams : public WorkDescriptor {
 public:
  TransferParams() = default;
  TransferParams(const TransferParams&) = default;
  TransferParams& operator=(const TransferParams&) = default;

  // Puts "transferId", "partnerId", "packageId", "versionId", "destPath" at the top level, in
  // this order, replacing values already there. restored and kind are not described.
  void Describe(boost::property_tree::ptree& tree) const override;
  // Puts "transferId" alone.
  void DescribeTransferId(boost::property_tree::ptree& tree) const;

  std::string transferId = "?";
  std::string partnerId = "?";
  std::string packageId = "?";
  // "?" means the current version.
  std::string versionId = "?";
  // UTF-8; "?" means not given yet.
  std::string destPath = "?";
  // Rebuilt from its stored record (such a transfer starts Suspended).
  bool restored = false;
  // Which counter the time-remaining estimate counts as done: 0 downloaded, 1 verified bytes.
  // Not stored.
  uint32_t kind = 0;
};

// A random (version 4) UUID as 32 lowercase hexadecimal digits without dashes.
std::string NewTransferId();

}  // namespace kiv
