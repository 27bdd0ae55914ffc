// Polls watched transfers on a thread of its own and calls their observers back: progress while
// a transfer runs, ready once it is initialized, error and ended when it stops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kiv {

class TransferContract;
class TransferMonitorCallback;
class TransferMonitorImpl;

class TransferMonitor {
 public:
  // The service is not owned and must outlive the monitor.
  explicit TransferMonitor(TransferContract* service, uint32_t periodMs = 100);
  TransferMonitor(const TransferMonitor&) = delete;
  TransferMonitor& operator=(const TransferMonitor&) = delete;
  // Stops and joins the thread promptly; must not run on the monitor's own thread.
  ~TransferMonitor();

  // Creates the polling thread unless it exists.
  void Start();
  // An identifier already watched keeps its earlier callback. May be called from a callback.
  void Watch(const std::string& transferId, TransferMonitorCallback* callback);

 private:
  std::unique_ptr<TransferMonitorImpl> impl_;
};

}  // namespace kiv
