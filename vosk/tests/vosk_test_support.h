// Helpers shared by the receiver's tests: a delegate that records what reaches the main
// thread, a hand-driven scheduler, and a wait that pumps the main-thread queue.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mainthread/main_thread.h"
#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/Server/scheduler.h"

namespace vosk::testing {

// Outside the publication test's private namespace, the system bus points at nothing, so no
// test publishes on the machine's own daemon.
inline const bool kPrivateSystemBus = [] {
  if (!std::getenv("VOSK_IN_NETNS"))
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vosk-test-bus", 1);
  return true;
}();

// A connection to 127.0.0.1:`port` (-1 when it failed), whose reads give up after
// `receiveTimeoutS` seconds (0: they wait).
inline int connectLoopback(std::uint16_t port, int receiveTimeoutS = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0)
      ::close(fd);
    return -1;
  }
  if (receiveTimeoutS > 0) {
    timeval wait{receiveTimeoutS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  return fd;
}

class RecordingDelegate : public APServerManagerDelegate {
 public:
  bool answers(Op) const override { return true; }
  void perform(Op op) override {
    std::lock_guard<std::mutex> lock(mu);
    ops.push_back(op);
  }
  std::vector<Op> take() {
    std::lock_guard<std::mutex> lock(mu);
    auto out = ops;
    ops.clear();
    return out;
  }
  std::mutex mu;
  std::vector<Op> ops;
};

class ManualScheduler : public Scheduler {
 public:
  Id schedule(std::int64_t delayMs, std::function<void()> fn) override {
    timers[++next] = {delayMs, std::move(fn)};
    return next;
  }
  void cancel(Id id) override { timers.erase(id); }
  // Runs every timer that is due within `ms`.
  void advance(std::int64_t ms) {
    std::vector<std::function<void()>> due;
    for (auto it = timers.begin(); it != timers.end();) {
      if (it->second.first <= ms) {
        due.push_back(std::move(it->second.second));
        it = timers.erase(it);
      } else {
        it->second.first -= ms;
        ++it;
      }
    }
    for (auto& fn : due)
      fn();
  }
  std::map<Id, std::pair<std::int64_t, std::function<void()>>> timers;
  Id next = 0;
};

// Waits for a condition that another thread makes true, running the main-thread queue on the
// way (this thread is the test's main thread).
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    platform::mainthread::runPending();
    if (pred())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// CPU time the whole process has used so far, user and system, in seconds.
inline double processCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace vosk::testing
