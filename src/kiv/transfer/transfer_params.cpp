// Transfer parameters' descriptions and the making of transfer identifiers.
#include "kiv/transfer/transfer_params.h"

#include <array>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <random>

namespace kiv {

void TransferParams::Describe(boost::property_tree::ptree& tree) const {
  tree.put("transferId", transferId);
  tree.put("partnerId", partnerId);
  tree.put("packageId", packageId);
  tree.put("versionId", versionId);
  tree.put("destPath", destPath);
}

void TransferParams::DescribeTransferId(boost::property_tree::ptree& tree) const {
  tree.put("transferId", transferId);
}

std::string NewTransferId() {
  // A generator seeded anew from the system's entropy for every identifier: identifiers are made
  // rarely, and no generator state is shared between threads.
  std::random_device device;
  std::array<uint32_t, std::mt19937::state_size> seed;
  for (auto& word : seed) word = device();
  std::seed_seq sequence(seed.begin(), seed.end());
  std::mt19937 generator(sequence);

  std::array<uint8_t, 16> bytes;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const uint32_t draw = generator();
    for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(draw >> (8 * j));
  }
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0xBF) | 0x80);  // RFC 4122 variant
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x4F) | 0x40);  // version 4

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace kiv
