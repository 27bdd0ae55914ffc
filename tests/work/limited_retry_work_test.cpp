// Retry limits: the sequence that restarts after a Failure and gives up into the workflow's
// retry-pending state.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiv/work/asio_work_manager.h"
#include "kiv/work/limited_retry_sequential_work.h"
#include "kiv/work/parallel_work.h"
#include "kiv/work/simple_work.h"
#include "kiv/work/standard_workflow.h"
#include "kiv/work/work_manager.h"
#include "kiv/work/workflow.h"
#include "work_test_support.h"

namespace kiv {
namespace {

using test::ErrorMessage;
using test::MakeWork;
using test::Recorder;
using test::RetryPendingRecorder;
using test::Status;
using test::TestWork;
using test::WaitUntil;

class LimitedRetrySequentialWorkTest : public ::testing::Test {
 protected:
  Recorder recorder_;
  RetryPendingRecorder retryPending_;
  AsioWorkManager pool_{3, false};
};

TEST_F(LimitedRetrySequentialWorkTest, RestartsThenGivesUpIntoRetryPending) {
  auto first = MakeWork("first", TestWork::Returns(WorkResult::Success));
  auto second = MakeWork("second", TestWork::Script({Status(WorkResult::Failure, "crc 1"),
                                                     Status(WorkResult::Failure, "crc 2"),
                                                     WorkStatus(WorkResult::Success)}));
  auto sequence = std::make_shared<LimitedRetrySequentialWork>(&recorder_, 1);
  sequence->AddChild(first);
  sequence->AddChild(second);
  auto workflow = StandardWorkflow::Create(sequence, &pool_, 3);
  workflow->AddRetryableErrorCallback(&retryPending_);
  ASSERT_TRUE(workflow->Start());

  // First failure: restart from the first child. Second failure: out of retries.
  ASSERT_TRUE(recorder_.WaitForCompletions(1));
  ASSERT_TRUE(WaitUntil([&] { return workflow->GetReadyCount() == 1; }));
  EXPECT_EQ(workflow->GetState(), WorkflowState::RetryPending);
  EXPECT_EQ(first->Runs(), 2);
  EXPECT_EQ(second->Runs(), 2);
  EXPECT_EQ(sequence->GetRetries(), 1u);
  const WorkStatus gaveUp = recorder_.Completions()[0].status;
  EXPECT_EQ(gaveUp.result, WorkResult::RetryableError);
  EXPECT_FALSE(gaveUp.retry);
  EXPECT_EQ(ErrorMessage(gaveUp), "crc 2");
  ASSERT_EQ(retryPending_.Count(), 1u);
  EXPECT_EQ(retryPending_.WorkAt(0), sequence);

  // The first child waits in the ready queue for Retry; the allowance is not restored.
  ASSERT_TRUE(workflow->Retry());
  ASSERT_TRUE(recorder_.WaitForCompletions(2));
  EXPECT_EQ(recorder_.Completions()[1].status.result, WorkResult::Success);
  EXPECT_EQ(first->Runs(), 3);
  EXPECT_EQ(second->Runs(), 3);
  EXPECT_EQ(sequence->GetRetries(), 1u);
  EXPECT_EQ(workflow->GetState(), WorkflowState::Complete);

  sequence->Reset();
  EXPECT_EQ(sequence->GetRetries(), 0u);
}

TEST_F(LimitedRetrySequentialWorkTest, NoRetriesGivesUpAtOnce) {
  auto only = MakeWork("only", TestWork::Script({Status(WorkResult::Failure, "bad")}));
  auto sequence = std::make_shared<LimitedRetrySequentialWork>(&recorder_, 0);
  sequence->AddChild(only);
  auto workflow = StandardWorkflow::Create(sequence, &pool_, 1);
  ASSERT_TRUE(workflow->Start());
  ASSERT_TRUE(recorder_.WaitForCompletions(1));
  EXPECT_EQ(recorder_.Completions()[0].status.result, WorkResult::RetryableError);
  EXPECT_EQ(only->Runs(), 1);
  EXPECT_TRUE(WaitUntil([&] { return workflow->GetRunningCount() == 0; }));
  EXPECT_EQ(workflow->GetReadyCount(), 1u);
}

// A lazy work inside a restarting sequence produces its whole list again: production counts from
// the base's count, which every reset sets back to zero.
TEST_F(LimitedRetrySequentialWorkTest, RestartedLazyChildProducesAgain) {
  std::vector<std::shared_ptr<TestWork>> items;
  std::vector<std::shared_ptr<Work>> list;
  for (int i = 0; i < 3; ++i) {
    items.push_back(MakeWork("item" + std::to_string(i), TestWork::Returns(WorkResult::Success)));
    list.push_back(items.back());
  }
  auto check = MakeWork("check", TestWork::Script({Status(WorkResult::Failure, "crc"),
                                                   WorkStatus(WorkResult::Success)}));
  auto sequence = std::make_shared<LimitedRetrySequentialWork>(&recorder_, 1);
  sequence->AddChild(std::make_shared<test::ListLazyWork>(2, list));
  sequence->AddChild(check);
  auto workflow = StandardWorkflow::Create(sequence, &pool_, 3);
  ASSERT_TRUE(workflow->Start());
  ASSERT_TRUE(recorder_.WaitForCompletions(1));
  EXPECT_EQ(recorder_.Completions()[0].status.result, WorkResult::Success);
  EXPECT_EQ(check->Runs(), 2);
  for (uint32_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]->Runs(), 2) << "item " << i << " ran again after the restart";
    EXPECT_EQ(items[i]->LastPath(), (WorkPath{0, i}));
  }
}

// Counts the workflow tasks handed to it from hand-out until the workflow is told of their end:
// never more than the workflow's maxRunning may be in flight.
class CountingWorkManager : public WorkManager {
 public:
  explicit CountingWorkManager(uint32_t threads) : pool_(threads, false) {}

  void Post(std::function<void()> task) override { pool_.Post(std::move(task)); }
  void Execute(std::shared_ptr<SimpleWork> work) override { pool_.Execute(std::move(work)); }
  void ExecuteForWorkflow(std::shared_ptr<Workflow> workflow,
                          std::shared_ptr<SimpleWork> work) override {
    test::StoreMax(maxInFlight_, inFlight_.fetch_add(1) + 1);
    pool_.Post([this, workflow = std::move(workflow), work = std::move(work)] {
      const WorkStatus status = work->Run();
      work->NotifyComplete(status);
      // The workflow frees the slot inside the next call; stop counting just before it.
      inFlight_.fetch_sub(1);
      workflow->OnSimpleWorkComplete(work, status);
    });
  }
  int MaxInFlight() const { return maxInFlight_.load(); }

 private:
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
  AsioWorkManager pool_;  // last: its threads stop before the counters go
};

// A retry sequence that runs a hook right after it has queued its first child again, on the
// thread of the child's failed task, before that task has reported back to the workflow.
class HookedRestartWork : public LimitedRetrySequentialWork {
 public:
  using LimitedRetrySequentialWork::LimitedRetrySequentialWork;
  std::function<void()> afterRestart;

  void Restart() override {
    LimitedRetrySequentialWork::Restart();
    if (afterRestart) afterRestart();
  }
};

// The only child of a retry sequence fails; the restart queues it again while its failed task
// has not reported back, and a sibling's end hands it out a second time meanwhile. The workflow
// must count each task until it reports: the limit still holds, and Pause reaches the second run.
TEST(LimitedRetryRestartTest, RestartedChildIsCountedPerTask) {
  Recorder recorder;
  CountingWorkManager manager(4);
  std::atomic<bool> requeued{false};
  auto only = MakeWork("only", [](TestWork& self) {
    if (self.Runs() == 1) return Status(WorkResult::Failure, "crc");
    if (self.Runs() == 2) {
      return self.WaitForInterruptOrRelease() ? WorkStatus(WorkResult::Interrupted)
                                              : WorkStatus(WorkResult::Success);
    }
    return WorkStatus(WorkResult::Success);
  });
  auto sequence = std::make_shared<HookedRestartWork>(nullptr, 1);
  sequence->AddChild(only);
  sequence->afterRestart = [&] {
    requeued = true;
    EXPECT_TRUE(WaitUntil([&] { return only->Runs() == 2; }))
        << "the restarted child is handed out again before its failed task reports back";
  };
  auto first = MakeWork("first", [&](TestWork&) {
    WaitUntil([&] { return requeued.load(); });
    return WorkStatus(WorkResult::Success);
  });
  std::vector<std::shared_ptr<TestWork>> shorts;
  auto root = std::make_shared<ParallelWork>(&recorder);
  root->AddChild(sequence);
  root->AddChild(first);
  for (int i = 0; i < 2; ++i) {
    shorts.push_back(MakeWork("short", TestWork::Returns(WorkResult::Success)));
    root->AddChild(shorts.back());
  }
  auto workflow = StandardWorkflow::Create(root, &manager, 2);
  ASSERT_TRUE(workflow->Start());

  // The siblings end while the second run of the restarted child waits.
  ASSERT_TRUE(WaitUntil([&] { return shorts[0]->Runs() == 1 && shorts[1]->Runs() == 1; }));
  EXPECT_LE(manager.MaxInFlight(), 2);
  EXPECT_TRUE(WaitUntil([&] { return workflow->GetRunningCount() == 1; }))
      << "the second run is still counted";
  EXPECT_EQ(only->Runs(), 2);
  ASSERT_TRUE(workflow->Pause());
  ASSERT_TRUE(WaitUntil([&] { return only->Interrupts() == 1; }))
      << "Pause interrupts the restarted run";
  ASSERT_TRUE(WaitUntil([&] { return workflow->GetRunningCount() == 0; }));
  EXPECT_EQ(workflow->GetReadyCount(), 1u);
  EXPECT_EQ(recorder.CompletionCount(), 0u);

  ASSERT_TRUE(workflow->Resume());
  ASSERT_TRUE(recorder.WaitForCompletions(1));
  EXPECT_EQ(recorder.Completions()[0].status.result, WorkResult::Success);
  EXPECT_EQ(only->Runs(), 3);
  EXPECT_EQ(first->Runs(), 1);
  EXPECT_LE(manager.MaxInFlight(), 2);
  EXPECT_EQ(only->MaxInFlight(), 1) << "no two runs of the restarted child overlap";
  ASSERT_TRUE(WaitUntil([&] { return workflow->GetRunningCount() == 0; }));
}

// A simple work's allowance is restored each time the workflow queues it, so after Retry it
// may repeat again.
TEST_F(LimitedRetrySequentialWorkTest, SimpleWorkGetsAFreshAllowanceWhenQueuedAgain) {
  const WorkStatus error(WorkResult::RetryableError);
  auto work = MakeWork(
      "w", TestWork::Script({error, error, error, WorkStatus(WorkResult::Success)}), 1, &recorder_);
  work->AddRetryCallback(&recorder_);
  auto workflow = StandardWorkflow::Create(work, &pool_, 1);
  workflow->AddRetryableErrorCallback(&retryPending_);
  ASSERT_TRUE(workflow->Start());
  ASSERT_TRUE(recorder_.WaitForCompletions(1));
  EXPECT_EQ(recorder_.Completions()[0].status.result, WorkResult::RetryableError);
  EXPECT_EQ(work->Runs(), 2);
  ASSERT_TRUE(WaitUntil([&] { return workflow->GetReadyCount() == 1; }));
  ASSERT_TRUE(workflow->Retry());
  ASSERT_TRUE(recorder_.WaitForCompletions(2));
  EXPECT_EQ(recorder_.Completions()[1].status.result, WorkResult::Success);
  EXPECT_EQ(work->Runs(), 4);
  EXPECT_EQ(recorder_.Retries().size(), 2u);
  EXPECT_EQ(retryPending_.Count(), 1u);
}

}  // namespace
}  // namespace kiv
