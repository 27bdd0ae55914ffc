// Samplers for the node chooser: uniform indexes and a discrete draw on the chooser's Mersenne
// Twister, and standard normal values by Box-Muller (both values of each pair used) on a fast
// 64-bit stream. The simulation draws thousands of normal values while the chooser's lock is
// held, so they are computed in single precision with polynomial logarithm, sine and cosine
// (absolute error below 2e-6, tails cut beyond 5.7 standard deviations), many at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kiv::sampling {

// A uniform index below n (n > 0) without modulo bias (multiply and reject).
uint32_t UniformIndex(std::mt19937& engine, uint32_t n);

// An index drawn with probability proportional to its weight (weights not negative, at least
// one positive) from one draw of the engine.
size_t DiscreteDraw(std::mt19937& engine, const std::vector<double>& weights);

// SplitMix64: one multiply-xorshift mix per 64-bit value; plenty for a simulation and several
// times cheaper than a Mersenne Twister draw.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}

  uint64_t operator()() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

// A uniform value in (0, 1) from 23 random bits: never 0, so its logarithm is finite.
inline float UniformOpen(uint32_t bits) {
  return (static_cast<float>(static_cast<int32_t>(bits >> 9)) + 0.5f) * 0x1p-23f;
}

// The natural logarithm of a positive, normal, finite x: x = m 2^e with m in [sqrt(1/2),
// sqrt(2)), log m = 2 atanh(s) with s = (m - 1) / (m + 1), whose odd series converges fast.
inline float FastLog(float x) {
  int32_t bits = std::bit_cast<int32_t>(x);
  int32_t exponent = ((bits >> 23) & 0xFF) - 127;
  bits = (bits & 0x007FFFFF) | 0x3F800000;
  float m = std::bit_cast<float>(bits);
  const bool high = m > 1.41421356f;
  m *= high ? 0.5f : 1.0f;
  exponent += high ? 1 : 0;
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  const float series = s2 * (2.0f / 3 + s2 * (2.0f / 5 + s2 * (2.0f / 7 + s2 * (2.0f / 9))));
  return static_cast<float>(exponent) * 0.69314718f + (2.0f * s + s * series);
}

// sin(2 pi u) and cos(2 pi u) for u in [0, 1): 2 pi u = k pi/2 + a with a in [-pi/4, pi/4],
// short Taylor series in a, and k turns the result by quarter turns.
inline void FastSinCos2Pi(float u, float& sine, float& cosine) {
  const float t = u * 4.0f + 0.5f;
  const int32_t whole = static_cast<int32_t>(t);
  const float a = (t - static_cast<float>(whole) - 0.5f) * 1.57079633f;
  const float a2 = a * a;
  const float s =
      a * (1.0f + a2 * (-1.0f / 6 + a2 * (1.0f / 120 + a2 * (-1.0f / 5040 + a2 / 362880))));
  const float c =
      1.0f +
      a2 * (-0.5f + a2 * (1.0f / 24 + a2 * (-1.0f / 720 + a2 * (1.0f / 40320 - a2 / 3628800))));
  // Quarter turn k: (cos, sin) = (c, s), (-s, c), (-c, -s), (s, -c); the signs are flipped
  // with bit operations so that a batch of pairs runs without branches.
  const int32_t k = whole & 3;
  const bool swap = (k & 1) != 0;
  const float baseCosine = swap ? s : c;
  const float baseSine = swap ? c : s;
  const uint32_t cosineSign = static_cast<uint32_t>((k + 1) & 2) << 30;
  const uint32_t sineSign = static_cast<uint32_t>(k & 2) << 30;
  cosine = std::bit_cast<float>(std::bit_cast<uint32_t>(baseCosine) ^ cosineSign);
  sine = std::bit_cast<float>(std::bit_cast<uint32_t>(baseSine) ^ sineSign);
}

// Two independent standard normal values (Box-Muller) from one uniform for the radius and one
// for the angle.
inline void StandardNormalPair(uint32_t radiusBits, uint32_t angleBits, float& first,
                               float& second) {
  const float square = -2.0f * FastLog(UniformOpen(radiusBits));
  const float radius = __builtin_sqrtf(square > 0.0f ? square : 0.0f);
  float sine, cosine;
  FastSinCos2Pi(UniformOpen(angleBits), sine, cosine);
  first = radius * cosine;
  second = radius * sine;
}

// StandardNormalPair for count pairs of inputs; the same values, computed many at a time.
void StandardNormalPairs(const uint32_t* radiusBits, const uint32_t* angleBits, size_t count,
                         float* first, float* second);

// A normal distribution that takes 64 bits of the stream for every pair of values (the high
// half for the radius, the low half for the angle) and hands out the pair's second value on the
// next call without touching the stream.
class BoxMullerSampler {
 public:
  BoxMullerSampler(double mean, double standardDeviation)
      : mean_(mean), standardDeviation_(standardDeviation) {}

  double operator()(SplitMix64& stream) {
    if (hasSpare_) {
      hasSpare_ = false;
      return mean_ + standardDeviation_ * spare_;
    }
    const uint64_t bits = stream();
    float first;
    StandardNormalPair(static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits), first,
                       spare_);
    hasSpare_ = true;
    return mean_ + standardDeviation_ * first;
  }

 private:
  double mean_;
  double standardDeviation_;
  float spare_ = 0.0f;
  bool hasSpare_ = false;
};

}  // namespace kiv::sampling
