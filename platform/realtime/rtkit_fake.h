// Test equipment: a stand-in for RealtimeKit on the test session's bus (which the code under
// test is pointed at as its system bus through DBUS_SYSTEM_BUS_ADDRESS). It answers the
// service's properties, checks the signatures and the caller's RLIMIT_RTTIME as the service
// does, records what it was asked, and, where asked to, applies it to the thread as the service
// would (this process's own threads, so the test needs the capability the thread asking lacks).
#pragma once

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::realtime {

// The stand-in's turn on the test session's bus, held while it lives: the test processes that
// share the bus take the service's name one after another (each test's requests then reach its
// own stand-in), and a test that needs the name free holds it too. Waits for the turn.
class StandInTurn {
 public:
  StandInTurn();
  ~StandInTurn();
  StandInTurn(const StandInTurn&) = delete;
  StandInTurn& operator=(const StandInTurn&) = delete;

 private:
  int fd_ = -1;
};

class FakeRtkit {
 public:
  struct Asked {
    std::string method;
    uint64_t thread;
    int64_t value;
  };
  // Answered as int32 where they fit, else as uint32, else as int64 (as a service that gives
  // a number out of any sane range might).
  int64_t max_priority = 20, min_nice = -15;
  int64_t rttime_max = 200000;
  bool refuse = false;
  bool refuse_realtime = false;                     // MakeThreadRealtime alone refused
  std::string refusal = "Operation not permitted";  // the text of a refusal
  bool apply = false;  // set the thread's nice value or policy as asked
  // Faults of a service that is not the real one: the property of this name answered as a
  // string, a method answered with this string in its body, no answer at all, answers this late.
  std::string wrong_typed;
  std::string body;
  bool silent = false;
  int delay_ms = 0;

  FakeRtkit() = default;
  FakeRtkit(const FakeRtkit&) = delete;
  FakeRtkit& operator=(const FakeRtkit&) = delete;
  ~FakeRtkit();
  // Takes the service's name on the session bus; false without a session bus.
  bool start();
  std::vector<Asked> asked();

 private:
  static DBusHandlerResult on_message(DBusConnection* c, DBusMessage* m, void* self);
  void answer(DBusConnection* c, DBusMessage* m);

  std::optional<StandInTurn> turn_;  // first: given up after the name

  DBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Asked> asked_;
  // Answers held back by delay_ms, sent by the dispatching thread once due.
  struct Held {
    std::chrono::steady_clock::time_point due;
    DBusMessage* reply;
  };
  std::vector<Held> held_;
};

// Makes the calling thread (and the threads it starts) as an ordinary user's: RLIMIT_RTPRIO and
// RLIMIT_NICE at 0 (for the process) and, as root, CAP_SYS_NICE out of the thread's effective
// set, so real-time and nice raises are refused. False when it cannot.
bool refuse_raises_in_this_thread();

}  // namespace platform::realtime
