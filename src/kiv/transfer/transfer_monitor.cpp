// The monitor's polling thread.
#include "kiv/transfer/transfer_monitor.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "kiv/transfer/transfer_contract.h"
#include "kiv/transfer/transfer_monitor_callback.h"

namespace kiv {

namespace {

// What the polling thread shares with its owner; the thread holds it too, so a callback that
// destroys the monitor does not pull it from under the loop.
struct MonitorState {
  MonitorState(TransferContract* service, uint32_t periodMs)
      : service(service), periodMs(periodMs) {}

  std::mutex lock;
  std::condition_variable wake;
  TransferContract* const service;
  const uint32_t periodMs;
  bool stop = false;
  std::map<std::string, TransferMonitorCallback*> watched;
};

using Clock = std::chrono::steady_clock;

// Waits about one period; false when the monitor is stopping.
bool Wait(MonitorState& state) {
  const auto begin = Clock::now();
  const auto minimum = std::chrono::milliseconds(state.periodMs * 9 / 10);
  const auto period = std::chrono::milliseconds(state.periodMs);
  std::unique_lock lock(state.lock);
  while (!state.stop) {
    const auto elapsed = Clock::now() - begin;
    if (elapsed >= minimum) break;
    state.wake.wait_for(lock, period - elapsed);
  }
  return !state.stop;
}

bool Stopping(MonitorState& state) {
  std::lock_guard lock(state.lock);
  return state.stop;
}

void Forget(MonitorState& state, const std::string& transferId) {
  std::lock_guard lock(state.lock);
  state.watched.erase(transferId);
}

void Run(const std::shared_ptr<MonitorState>& state) {
  while (Wait(*state)) {
    std::vector<std::pair<std::string, TransferMonitorCallback*>> pairs;
    {
      std::lock_guard lock(state->lock);
      pairs.assign(state->watched.begin(), state->watched.end());
    }
    for (const auto& [transferId, callback] : pairs) {
      if (Stopping(*state)) return;
      const TransferStatus status = state->service->GetTransferStatus(transferId);
      if (IsEnded(status)) {
        Forget(*state, transferId);
        callback->OnTransferEnded(status);
      } else if (status.state == TransferState::Initialized) {
        Forget(*state, transferId);
        callback->OnTransferReady(status);
        if (status.error != TransferError::None) callback->OnTransferError(status);
      } else if (status.error == TransferError::None) {
        callback->OnTransferProgress(status);
      } else {
        // A retryable error: the client decides whether to retry and watch again.
        Forget(*state, transferId);
        callback->OnTransferError(status);
      }
    }
  }
}

}  // namespace

class TransferMonitorImpl {
 public:
  TransferMonitorImpl(TransferContract* service, uint32_t periodMs)
      : state_(std::make_shared<MonitorState>(service, periodMs)) {}

  ~TransferMonitorImpl() {
    std::thread thread;
    {
      std::lock_guard lock(state_->lock);
      state_->stop = true;
      thread = std::move(thread_);
    }
    state_->wake.notify_all();
    if (!thread.joinable()) return;
    // A callback that destroys the monitor runs on its thread, which cannot join itself; the
    // loop holds the shared state and sees stop before it calls anything again.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }

  void Start() {
    std::lock_guard lock(state_->lock);
    if (thread_.joinable() || state_->stop) return;
    thread_ = std::thread([state = state_] { Run(state); });
  }

  void Watch(const std::string& transferId, TransferMonitorCallback* callback) {
    std::lock_guard lock(state_->lock);
    state_->watched.emplace(transferId, callback);
  }

 private:
  const std::shared_ptr<MonitorState> state_;
  // Written under the state's lock.
  std::thread thread_;
};

TransferMonitor::TransferMonitor(TransferContract* service, uint32_t periodMs)
    : impl_(std::make_unique<TransferMonitorImpl>(service, periodMs)) {}

TransferMonitor::~TransferMonitor() = default;

void TransferMonitor::Start() { impl_->Start(); }

void TransferMonitor::Watch(const std::string& transferId, TransferMonitorCallback* callback) {
  impl_->Watch(transferId, callback);
}

}  // namespace kiv
