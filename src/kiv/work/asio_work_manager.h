// A fixed pool of threads that all run one Boost.Asio io_context, used as a FIFO task queue.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "kiv/work/work_manager.h"

namespace kiv {

class AsioWorkManager : public WorkManager {
 public:
  // threadCount 0 makes a pool that accepts tasks and never runs them. drainOnShutdown chooses
  // how destruction stops the pool: true runs every queued task first (and those they queue);
  // false lets running tasks end and drops the rest.
  AsioWorkManager(uint32_t threadCount, bool drainOnShutdown);
  // Joins the threads; must not run on one of the pool's own threads.
  ~AsioWorkManager() override;

  void Post(std::function<void()> task) override;
  void Execute(std::shared_ptr<SimpleWork> work) override;
  void ExecuteForWorkflow(std::shared_ptr<Workflow> workflow,
                          std::shared_ptr<SimpleWork> work) override;

  // Told of every exception that escapes a callable given to Post, on the pool thread that ran
  // it, after a line about it has gone to standard error. The owner may point it at its work log;
  // the thread serves on whatever the report does. Null (the default) reports to standard error
  // only. May be set at any time.
  using ExceptionReport = std::function<void(std::exception_ptr)>;
  void SetExceptionReport(ExceptionReport report);

  // True once destruction has begun and the queue has been stopped (or, when draining, released):
  // a long task may poll it to end early. Without draining, nothing queued starts after this.
  bool IsShuttingDown() const;

  uint32_t GetThreadCount() const { return threadCount_; }
  bool GetDrainOnShutdown() const { return drainOnShutdown_; }

 private:
  struct Impl;  // io_context, keep-alive guard and threads; keeps Asio out of this header
  std::unique_ptr<Impl> impl_;
  const uint32_t threadCount_;
  const bool drainOnShutdown_;
};

}  // namespace kiv
