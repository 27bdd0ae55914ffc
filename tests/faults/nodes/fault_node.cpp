// A sick download node for the shell tests: the test node server serving a publishing root on
// 127.0.0.1 with one fault on every answer, for what nginx cannot play.
//
//   fault_node ROOT FAULT [SECONDS]
//     FAULT: healthy | stall | reset-mid-body | wrong-content-range | slow-16k | endless
//
// Prints "127.0.0.1:PORT" (a node list's host) on its first line once it listens, then serves
// until SIGTERM or SIGINT, or for SECONDS (default 300) at most. On the way out it prints
// "requests N" and "sent BYTES" (what the answers wrote to their connections).
#include <csignal>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <map>
#include <string>

#include "support/test_node_server.h"

namespace {

using kiv::test::Fault;

const std::map<std::string, Fault>& Faults() {
  static const std::map<std::string, Fault> faults = [] {
    std::map<std::string, Fault> f;
    f["healthy"] = Fault{};
    // Accepts the connection, reads the request and never answers (Stop ends the stall).
    Fault stall;
    stall.stall = std::chrono::hours(1);
    f["stall"] = stall;
    // The head and 1000 bytes of the body, then a reset.
    Fault reset;
    reset.resetAfterBytes = 1000;
    f["reset-mid-body"] = reset;
    // The bytes of the range asked for, labelled as another range.
    Fault wrongRange;
    wrongRange.contentRange = "bytes 1-1/2";
    f["wrong-content-range"] = wrongRange;
    // 16 KiB/s: far slower than the other nodes, yet above the speed a request is cut at.
    Fault slow;
    slow.bytesPerSecond = 16 * 1024;
    f["slow-16k"] = slow;
    // The range asked for and then 1 GiB more, with no Content-Length to stop at.
    Fault endless;
    endless.extraBytes = uint64_t{1} << 30;
    f["endless"] = endless;
    return f;
  }();
  return faults;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || Faults().count(argv[2]) == 0) {
    std::cerr << "usage: fault_node ROOT healthy|stall|reset-mid-body|wrong-content-range|"
                 "slow-16k|endless [SECONDS]\n";
    return 2;
  }
  const long seconds = argc == 4 ? std::stol(argv[3]) : 300;

  // Blocked before any thread starts, so that every thread leaves them to sigtimedwait.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  kiv::test::TestNodeServer server{std::filesystem::path(argv[1])};
  server.SetFault("*", Faults().at(argv[2]));
  server.Start();
  std::cout << server.Host() << std::endl;

  timespec limit{seconds, 0};
  sigtimedwait(&stop, nullptr, &limit);
  server.Stop();
  std::cout << "requests " << server.RequestCount() << "\nsent " << server.BytesSent()
            << std::endl;
  return 0;
}
