// Samplers on top of the 32-bit Mersenne Twister for the node chooser: uniform values and
// indexes, normal values by Box-Muller (both values of each pair used) and a discrete draw.
// The logarithm and the sine and cosine are polynomial approximations (absolute error below
// 1e-10) because the simulation draws thousands of normal values while the chooser's lock is
// held; any sampler of the right distribution serves there.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace kiv::sampling {

// A uniform value in (0, 1) from one draw; never 0 (its logarithm is finite) and never 1.
inline double UniformOpen(std::mt19937& engine) {
  return (static_cast<double>(engine()) + 0.5) * 0x1p-32;
}

// A uniform index below n (n > 0) without modulo bias (multiply and reject).
uint32_t UniformIndex(std::mt19937& engine, uint32_t n);

// The natural logarithm of a positive, normal, finite x.
double FastLog(double x);

// sin(2 pi u) and cos(2 pi u) for u in [0, 1).
void FastSinCos2Pi(double u, double& sine, double& cosine);

// Two independent standard normal values from two uniform draws (u1 for the radius, then u2
// for the angle).
inline void StandardNormalPair(std::mt19937& engine, double& first, double& second) {
  const double u1 = UniformOpen(engine);
  const double u2 = UniformOpen(engine);
  const double square = -2.0 * FastLog(u1);
  const double radius = __builtin_sqrt(square > 0.0 ? square : 0.0);
  double sine, cosine;
  FastSinCos2Pi(u2, sine, cosine);
  first = radius * cosine;
  second = radius * sine;
}

// A normal distribution that draws its values two at a time and hands out the second one on
// the next call without touching the engine.
class BoxMullerSampler {
 public:
  BoxMullerSampler(double mean, double standardDeviation)
      : mean_(mean), standardDeviation_(standardDeviation) {}

  double operator()(std::mt19937& engine) {
    if (hasSpare_) {
      hasSpare_ = false;
      return mean_ + standardDeviation_ * spare_;
    }
    double first;
    StandardNormalPair(engine, first, spare_);
    hasSpare_ = true;
    return mean_ + standardDeviation_ * first;
  }

 private:
  double mean_;
  double standardDeviation_;
  double spare_ = 0.0;
  bool hasSpare_ = false;
};

// An index drawn with probability proportional to its weight (weights not negative, at least
// one positive) from one uniform draw.
size_t DiscreteDraw(std::mt19937& engine, const std::vector<double>& weights);

}  // namespace kiv::sampling
