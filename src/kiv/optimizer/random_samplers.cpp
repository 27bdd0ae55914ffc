// Uniform, discrete and batched normal samplers of the node chooser. Built with the vectoriser
// on (see CMakeLists.txt): the batch loop has no branches and runs several pairs per
// instruction.
#include "kiv/optimizer/random_samplers.h"

namespace kiv::sampling {

uint32_t UniformIndex(std::mt19937& engine, uint32_t n) {
  uint64_t product = static_cast<uint64_t>(engine()) * n;
  uint32_t low = static_cast<uint32_t>(product);
  if (low < n) {
    // Values below 2^32 mod n would make the low indexes slightly likelier.
    const uint32_t threshold = static_cast<uint32_t>(-n) % n;
    while (low < threshold) {
      product = static_cast<uint64_t>(engine()) * n;
      low = static_cast<uint32_t>(product);
    }
  }
  return static_cast<uint32_t>(product >> 32);
}

size_t DiscreteDraw(std::mt19937& engine, const std::vector<double>& weights) {
  double total = 0.0;
  for (double w : weights) total += w > 0.0 ? w : 0.0;
  double target = (static_cast<double>(engine()) + 0.5) * 0x1p-32 * total;
  size_t lastPositive = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    if (!(weights[i] > 0.0)) continue;
    lastPositive = i;
    if (target < weights[i]) return i;
    target -= weights[i];
  }
  // Rounding may leave a sliver past the last weight.
  return lastPositive;
}

void StandardNormalPairs(const uint32_t* __restrict radiusBits,
                         const uint32_t* __restrict angleBits, size_t count,
                         float* __restrict first, float* __restrict second) {
  for (size_t i = 0; i < count; ++i) {
    StandardNormalPair(radiusBits[i], angleBits[i], first[i], second[i]);
  }
}

}  // namespace kiv::sampling
