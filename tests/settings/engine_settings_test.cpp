// The engine settings' thread defaults.
#include "kiv/settings/engine_settings.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(EngineSettingsTest, ThreadCountFollowsProcessorCount) {
  struct Case {
    uint32_t processors;
    uint32_t threads;
  };
  // Each row pairs a processor count with the expected default: 0 and 1 both give 3, 2 gives 4 and
  // 4 gives 6, while the last three rows probe the top of the uint32_t range, where 0xFFFFFFFD
  // gives 0xFFFFFFFF.
  const Case kCases[] = {
      {0, 3},
      {1, 3},
      {2, 4},
      {4, 6},
      {0xFFFFFFFDu, 0xFFFFFFFFu},
      {0xFFFFFFFEu, 0xFFFFFFFEu},
      {0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.processors);
    EXPECT_EQ(EngineSettings::DefaultThreadCount(c.processors), c.threads);
  }
}

TEST(EngineSettingsTest, ThreadFieldsShareTheDefault) {
  // Built for 0 processors, so the three thread fields should take the first table row's default
  // of 3, while the other fields keep values that do not follow the processor count.
  const EngineSettings settings(0);
  EXPECT_EQ(settings.transferThreads, 3);
  EXPECT_EQ(settings.maxRunningWorks, 3);
  EXPECT_EQ(settings.parallelCapacity, 3);
  EXPECT_EQ(settings.controlThreads, 1);
  EXPECT_EQ(settings.logLevel, -9);
  EXPECT_EQ(settings.speedWindowSeconds, 10);
  EXPECT_EQ(settings.transfersFolder, "Brightel Technologies/Fennimore/transfers");
  EXPECT_EQ(settings.logsFolder, "Brightel Technologies/Fennimore/logs");
  EXPECT_DOUBLE_EQ(settings.statisticsSmoothing, 0.3);
  EXPECT_TRUE(settings.allowExecute);
}

}  // namespace
}  // namespace kiv
