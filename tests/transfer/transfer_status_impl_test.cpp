// Speed and time-remaining arithmetic on an injected 32-bit millisecond clock.
#include "kiv/transfer/transfer_status_impl.h"

#include <gtest/gtest.h>

#include "kiv/transfer/transfer_params.h"
#include "transfer_test_support.h"

namespace kiv::test {
namespace {

class StatusTest : public ::testing::Test {
 protected:
  StatusTest() : status_(&params_, 10, 500, [this] { return now_; }) {
    FakePackage package("p", "k", "v", {{"f", 10000}});
    status_.SetPackage(package);
    status_.SetState(TransferState::Transferring);
  }

  // Advances the clock, adds bytes downloaded and counted since the last snapshot, snapshots.
  TransferStatus At(uint32_t ms, uint64_t addBytes = 0) {
    now_ = ms;
    status_.AddDownloadedBytes(addBytes);
    status_.AddProgressBytes(addBytes);
    return status_.Snapshot();
  }

  TransferParams params_;
  uint32_t now_ = 0;
  TransferStatusImpl status_;
};

TEST_F(StatusTest, SpeedIsDividedByTheWindowUntilItHasFilled) {
  At(0);
  // 1000 bytes within the first 2 seconds of a 10-second window.
  EXPECT_EQ(At(2000, 1000).bytesPerSecond, 100u);
  // Once the window has filled: samples younger than 10 s remain (22 s to 31 s), so 4500 bytes
  // over 9 s, divided by the window's 10.
  for (uint32_t s = 3; s <= 30; ++s) At(s * 1000, 500);
  EXPECT_EQ(At(31000, 500).bytesPerSecond, 450u);
}

TEST_F(StatusTest, EstimateWaitsForTheWindowAndForBytes) {
  At(0);
  for (uint32_t s = 1; s <= 9; ++s) EXPECT_EQ(At(s * 1000, 100).secondsRemaining, -1) << s;
  // 10 s of active time for 1000 bytes; 9000 bytes remain: 10000 / (1000 * 1000) * 9000.
  EXPECT_EQ(At(10000, 100).secondsRemaining, 90);
  EXPECT_EQ(status_.ActiveTime().Get(), 10000u);
}

TEST_F(StatusTest, NoBytesNoEstimateAndNoActiveTime) {
  for (uint32_t s = 0; s <= 30; ++s) EXPECT_EQ(At(s * 1000).secondsRemaining, -1);
  EXPECT_EQ(status_.ActiveTime().Get(), 0u);
  EXPECT_EQ(At(31000).bytesPerSecond, 0u);
}

TEST_F(StatusTest, EstimateIsRefreshedOnlyEveryRefreshInterval) {
  At(0);
  for (uint32_t s = 1; s <= 10; ++s) At(s * 1000, 100);
  // Fresh numbers would give ceil(10100 / 1100000 * 8900) = 82; within 500 ms the cache answers.
  EXPECT_EQ(At(10100, 100).secondsRemaining, 90);
  // ceil(10500 / 1100000 * 8900) = 85.
  EXPECT_EQ(At(10500).secondsRemaining, 85);
}

TEST_F(StatusTest, PausedTimeIsNotCounted) {
  At(0);
  for (uint32_t s = 1; s <= 10; ++s) At(s * 1000, 100);
  status_.SetState(TransferState::Paused);
  At(11000);
  At(60000);
  EXPECT_EQ(status_.ActiveTime().Get(), 10000u);
  status_.SetState(TransferState::Transferring);
  // The first snapshot after resuming does not count the pause...
  At(61000, 100);
  EXPECT_EQ(status_.ActiveTime().Get(), 10000u);
  // ...the next ones count again.
  At(62000, 100);
  EXPECT_EQ(status_.ActiveTime().Get(), 11000u);
}

TEST_F(StatusTest, ClockWrapAround) {
  const uint32_t start = 0xFFFFFFFFu - 499u;  // 500 ms before the 32-bit clock wraps
  At(start);
  const TransferStatus s = At(start + 2000u, 1000);  // wraps to 1500
  EXPECT_EQ(s.bytesPerSecond, 100u);
  EXPECT_EQ(status_.ActiveTime().Get(), 2000u);
}

TEST_F(StatusTest, ProgressNeverGoesBelowZeroAndDeltasAreSinceTheLastTake) {
  status_.AddProgressBytes(10);
  status_.RemoveProgressBytes(25);
  EXPECT_EQ(status_.Snapshot().progressBytes, 0u);
  status_.AddDownloadedBytes(7);
  EXPECT_EQ(status_.Downloaded().TakeDelta(), 7u);
  status_.AddDownloadedBytes(5);
  EXPECT_EQ(status_.Downloaded().PeekDelta(), 5u);
  EXPECT_EQ(status_.Downloaded().TakeDelta(), 5u);
  EXPECT_EQ(status_.Downloaded().TakeDelta(), 0u);
  EXPECT_EQ(status_.Snapshot().downloadedBytes, 12u);
}

TEST(TransferErrorDataTest, SummaryAndDescription) {
  const auto data = MakeTransferErrorData(TransferError::InternalError, "m");
  EXPECT_EQ(data->ToString(), "error|9|m");
  boost::property_tree::ptree tree;
  data->Describe(tree);
  EXPECT_EQ(ToJson(tree), "{\"transferError\":\"9\",\"errorMessage\":\"m\"}\n");
  EXPECT_EQ(data->ToTransferError(), TransferError::InternalError);
}

TEST(TransferParamsTest, DescribeAndIdentifiers) {
  TransferParams params;
  params.transferId = "t";
  params.destPath = "d";
  params.restored = true;
  params.kind = 1;
  boost::property_tree::ptree tree;
  tree.put("transferId", "old");
  params.Describe(tree);
  EXPECT_EQ(ToJson(tree),
            "{\"transferId\":\"t\",\"partnerId\":\"?\",\"packageId\":\"?\",\"versionId\":\"?\","
            "\"destPath\":\"d\"}\n");
  const std::string a = NewTransferId();
  const std::string b = NewTransferId();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace kiv::test
