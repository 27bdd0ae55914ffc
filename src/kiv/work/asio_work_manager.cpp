// The thread pool over one io_context.
#include "kiv/work/asio_work_manager.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kiv/work/work_exception_data.h"

namespace kiv {

struct AsioWorkManager::Impl {
  using KeepAlive = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  boost::asio::io_context service;
  std::optional<KeepAlive> keepAlive;
  std::vector<std::thread> threads;
  std::atomic<bool> shuttingDown{false};
  std::mutex reportMutex;
  ExceptionReport report;

  void RunThread() {
    // A posted callable that throws would otherwise end the thread and the process with it; the
    // thread reports the exception and goes on serving the queue.
    for (;;) {
      try {
        service.run();
        return;
      } catch (...) {
        // Whatever a task threw is reported, and the thread serves on.
        Report(std::current_exception());
      }
    }
  }

  void Report(const std::exception_ptr& error) noexcept {
    try {
      // The class name and message, as a work status describes an exception.
      const WorkExceptionData data(error);
      std::string text = "AsioWorkManager: a posted task threw " + data.ToString();
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        text += std::string(": ") + e.what();
      } catch (...) {
        // Not a std::exception: the line goes without a text.
      }
      text += "\n";
      std::fputs(text.c_str(), stderr);
      ExceptionReport copy;
      {
        std::lock_guard guard(reportMutex);
        copy = report;
      }
      if (copy) copy(error);
    } catch (...) {
      // A report may not take the thread down: its failure is said on standard error.
      std::fputs("AsioWorkManager: reporting a task's exception failed\n", stderr);
    }
  }
};

AsioWorkManager::AsioWorkManager(uint32_t threadCount, bool drainOnShutdown)
    : impl_(std::make_unique<Impl>()),
      threadCount_(threadCount),
      drainOnShutdown_(drainOnShutdown) {
  impl_->keepAlive.emplace(impl_->service.get_executor());
  impl_->threads.reserve(threadCount);
  for (uint32_t i = 0; i < threadCount; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] { impl->RunThread(); });
  }
}

AsioWorkManager::~AsioWorkManager() {
  if (drainOnShutdown_) {
    // Without the guard each thread returns once the queue is empty, so everything queued before
    // (and by tasks while draining) still runs.
    impl_->keepAlive.reset();
  } else {
    impl_->service.stop();
  }
  // Only after the stop: a task that sees the flag knows that nothing queued will start anymore.
  impl_->shuttingDown.store(true);
  for (std::thread& thread : impl_->threads) thread.join();
  // Tasks that never ran are destroyed with the service, releasing what they hold.
  impl_->keepAlive.reset();
}

void AsioWorkManager::SetExceptionReport(ExceptionReport report) {
  std::lock_guard guard(impl_->reportMutex);
  impl_->report = std::move(report);
}

bool AsioWorkManager::IsShuttingDown() const { return impl_->shuttingDown.load(); }

void AsioWorkManager::Post(std::function<void()> task) {
  boost::asio::post(impl_->service, std::move(task));
}

void AsioWorkManager::Execute(std::shared_ptr<SimpleWork> work) {
  boost::asio::post(impl_->service, [work = std::move(work)] { RunStandaloneTask(work); });
}

void AsioWorkManager::ExecuteForWorkflow(std::shared_ptr<Workflow> workflow,
                                         std::shared_ptr<SimpleWork> work) {
  boost::asio::post(impl_->service, [workflow = std::move(workflow), work = std::move(work)] {
    RunWorkflowTask(workflow, work);
  });
}

}  // namespace kiv
