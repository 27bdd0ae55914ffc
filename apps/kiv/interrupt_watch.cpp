// The process's interrupt watch and the terminal's width.
#include "interrupt_watch.h"

#include <pthread.h>
#include <sys/ioctl.h>

#include <thread>

namespace kiv::cli {

InterruptWatch::InterruptWatch() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, SIGWINCH);
  // Before any other thread exists, so that every thread inherits the mask.
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  std::thread([this] {
    while (true) {
      int signal = 0;
      if (sigwait(&signals_, &signal) != 0) continue;
      if (signal == SIGWINCH) {
        resized_ = true;
        continue;
      }
      std::lock_guard lock(mutex_);
      interrupted_ = true;
      changed_.notify_all();
      return;
    }
  }).detach();
}

// Static because the sigwait thread is detached and may outlive main's locals.
InterruptWatch* Interrupts() {
  static InterruptWatch* watch = new InterruptWatch();
  return watch;
}

// The terminal's width in columns; 80 when it cannot be asked.
int TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace kiv::cli
