// Uniform, normal and discrete samplers of the node chooser.
#include "kiv/optimizer/random_samplers.h"

#include <cstring>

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

double FastLog(double x) {
  // x = m * 2^e with m in [sqrt(1/2), sqrt(2)), then log(m) = 2 atanh(s), s = (m - 1) / (m + 1),
  // whose odd series converges fast for |s| < 0.172.
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  double m;
  std::memcpy(&m, &bits, sizeof m);
  const bool high = m > 1.4142135623730951;
  m = high ? m * 0.5 : m;
  exponent += high ? 1 : 0;
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  const double series =
      s2 * (2.0 / 3 + s2 * (2.0 / 5 + s2 * (2.0 / 7 + s2 * (2.0 / 9 + s2 * (2.0 / 11)))));
  return exponent * 0.6931471805599453 + (2.0 * s + s * series);
}

void FastSinCos2Pi(double u, double& sine, double& cosine) {
  // 2 pi u = k pi/2 + a with a in [-pi/4, pi/4); the Taylor series of a that short an angle are
  // exact to double precision after a handful of terms, and k rotates the result.
  const double t = u * 4.0 + 0.5;
  const int whole = static_cast<int>(t);
  const double a = (t - whole - 0.5) * 1.5707963267948966;
  const double a2 = a * a;
  const double s =
      a * (1.0 + a2 * (-1.0 / 6 +
                       a2 * (1.0 / 120 +
                             a2 * (-1.0 / 5040 + a2 * (1.0 / 362880 + a2 * (-1.0 / 39916800))))));
  const double c =
      1.0 +
      a2 * (-0.5 + a2 * (1.0 / 24 +
                         a2 * (-1.0 / 720 + a2 * (1.0 / 40320 + a2 * (-1.0 / 3628800 +
                                                                      a2 * (1.0 / 479001600))))));
  // cos and sin of k pi/2 + a for k = 0..3: a rotation by quarter turns.
  const double rotated[4] = {c, -s, -c, s};
  const int k = whole & 3;
  cosine = rotated[k];
  sine = rotated[(k + 3) & 3];
}

size_t DiscreteDraw(std::mt19937& engine, const std::vector<double>& weights) {
  double total = 0.0;
  for (double w : weights) total += w > 0.0 ? w : 0.0;
  double target = UniformOpen(engine) * total;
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

}  // namespace kiv::sampling
