// The chooser's samplers: accuracy of the fast logarithm and sine/cosine, the normal and
// discrete distributions, the batch against one pair at a time, and the draws each one uses.
#include "kiv/optimizer/random_samplers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kiv::sampling {
namespace {

TEST(RandomSamplersTest, UniformStaysInsideTheOpenInterval) {
  EXPECT_EQ(UniformOpen(0), 0x1p-24f);
  EXPECT_EQ(UniformOpen(0xFFFFFFFFu), 1.0f - 0x1p-24f);
  EXPECT_EQ(UniformOpen(0x80000000u), 0.5f + 0x1p-24f);
}

TEST(RandomSamplersTest, FastLogMatchesTheLibrary) {
  SplitMix64 stream(1);
  std::vector<float> inputs = {0x1p-24f,   1e-6f, 0.5f, 0.70710677f, 0.70710683f,
                               0.9999999f, 1.0f,  1.5f, 2.0f,        12345.678f};
  for (int i = 0; i < 100000; ++i) inputs.push_back(UniformOpen(static_cast<uint32_t>(stream())));
  double worst = 0.0;
  for (float x : inputs) worst = std::max(worst, std::fabs(FastLog(x) - std::log(double{x})));
  EXPECT_LT(worst, 2e-6);
}

TEST(RandomSamplersTest, FastSinCosMatchesTheLibrary) {
  SplitMix64 stream(2);
  std::vector<float> inputs = {0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 0.9999f};
  for (int i = 0; i < 100000; ++i) inputs.push_back(UniformOpen(static_cast<uint32_t>(stream())));
  double worst = 0.0;
  for (float u : inputs) {
    float s, c;
    FastSinCos2Pi(u, s, c);
    const double angle = 2.0 * M_PI * u;
    worst = std::max({worst, std::fabs(s - std::sin(angle)), std::fabs(c - std::cos(angle))});
  }
  EXPECT_LT(worst, 2e-6);
}

TEST(RandomSamplersTest, BatchEqualsOnePairAtATime) {
  SplitMix64 stream(3);
  const size_t count = 1003;
  std::vector<uint32_t> radius(count), angle(count);
  for (size_t i = 0; i < count; ++i) {
    radius[i] = static_cast<uint32_t>(stream());
    angle[i] = static_cast<uint32_t>(stream());
  }
  radius[0] = 0;  // the deepest tail
  angle[1] = 0xFFFFFFFFu;
  std::vector<float> first(count), second(count);
  StandardNormalPairs(radius.data(), angle.data(), count, first.data(), second.data());
  for (size_t i = 0; i < count; ++i) {
    float a, b;
    StandardNormalPair(radius[i], angle[i], a, b);
    ASSERT_EQ(first[i], a) << i;
    ASSERT_EQ(second[i], b) << i;
  }
}

TEST(RandomSamplersTest, BoxMullerHasTheRequestedMomentsAndUsesOneValuePerPair) {
  const double mean = 5000.0, deviation = 300.0;
  BoxMullerSampler sampler(mean, deviation);
  SplitMix64 stream(4);
  SplitMix64 mirror(4);
  const int count = 200000;
  double sum = 0.0, squares = 0.0, cubes = 0.0;
  int within = 0;
  for (int i = 0; i < count; ++i) {
    const double x = sampler(stream);
    // The first value of a pair takes one stream value; the second is the pair's spare.
    if (i % 2 == 0) mirror();
    SplitMix64 a = stream, b = mirror;
    ASSERT_EQ(a(), b()) << "after sample " << i;
    const double z = (x - mean) / deviation;
    sum += x;
    squares += x * x;
    cubes += z * z * z;
    if (std::fabs(z) < 1.0) ++within;
  }
  const double sampleMean = sum / count;
  const double sampleVariance = squares / count - sampleMean * sampleMean;
  EXPECT_NEAR(sampleMean, mean, 5.0);
  EXPECT_NEAR(std::sqrt(sampleVariance), deviation, 3.0);
  EXPECT_NEAR(cubes / count, 0.0, 0.05);
  // A normal distribution has 68.27 % within one deviation (a uniform one 57.7 %).
  EXPECT_NEAR(static_cast<double>(within) / count, 0.6827, 0.005);
}

TEST(RandomSamplersTest, UniformIndexCoversTheRangeEvenly) {
  std::mt19937 engine(5);
  for (uint32_t n : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(n);
    std::vector<int> counts(n, 0);
    const int draws = 70000;
    for (int i = 0; i < draws; ++i) {
      const uint32_t index = UniformIndex(engine, n);
      ASSERT_LT(index, n);
      ++counts[index];
    }
    for (int c : counts) EXPECT_NEAR(c, draws / static_cast<double>(n), draws * 0.02);
  }
}

TEST(RandomSamplersTest, DiscreteDrawFollowsTheWeights) {
  std::mt19937 engine(6);
  const std::vector<double> weights = {0.0, 0.1, 0.6, 0.0, 0.3};
  std::vector<int> counts(weights.size(), 0);
  const int draws = 100000;
  for (int i = 0; i < draws; ++i) ++counts[DiscreteDraw(engine, weights)];
  std::mt19937 mirror(6);
  mirror.discard(draws);
  EXPECT_EQ(engine, mirror) << "one engine value per choice";
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[3], 0);
  EXPECT_NEAR(counts[1], 10000, 600);
  EXPECT_NEAR(counts[2], 60000, 900);
  EXPECT_NEAR(counts[4], 30000, 800);
}

}  // namespace
}  // namespace kiv::sampling
