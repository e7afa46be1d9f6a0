// Scheduling for a thread of this process that must keep a pace: real-time (round-robin at a
// low priority, reset on fork) for sound, or a raised nice value for other media work. Each is
// set directly where the process may (root, or RLIMIT_RTPRIO / RLIMIT_NICE large enough), else
// asked of RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus), as the desktop's sound
// programs do; the answer says how it went, for the caller to log.
//
// Whoever owns the service's name on the bus is not trusted: its limits are used only within
// sane bounds, a grant is believed only once the thread's own scheduling shows it, and its texts
// reach the answer as one bounded line. The asking runs on a thread of this layer's own; a
// thread's start waits for it only briefly (a live service answers in a few ms), and a request
// the service has not answered by then goes on in the background, its outcome handed to `late`.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace platform::realtime {

struct Outcome {
  bool ok = false;
  // How it was done ("directly", "through RealtimeKit") or why not (the refusals in turn).
  std::string how;
  int priority = 0;  // the priority or nice value the thread has now, where ok
  // Not answered in time: still asked in the background, and its outcome goes to `late`.
  bool pending = false;
};

// Called on the layer's own thread with the outcome of a request that was left pending.
using Late = std::function<void(const Outcome&)>;

// SCHED_RR at `priority` (kept within what RealtimeKit allows) for the thread `tid` of this
// process. Through RealtimeKit the process's RLIMIT_RTTIME is first lowered to the service's
// most, as it requires (a thread that spins that long without blocking is stopped).
Outcome make_thread_realtime(pid_t tid, int priority, Late late = {});
// The nice value `nice` (or the lowest RealtimeKit allows, if higher) for the thread `tid`.
Outcome make_thread_high_priority(pid_t tid, int nice, Late late = {});

// The RealtimeKit calls alone (the above falls back on them).
Outcome rtkit_make_thread_realtime(pid_t tid, int priority, Late late = {});
Outcome rtkit_make_thread_high_priority(pid_t tid, int nice, Late late = {});

// Waits up to `ms` for the requests left to the background; true when none is left.
bool wait_for_pending(int ms);

// The least RLIMIT_RTTIME (µs) this layer lowers the process's to: the kernel kills the whole
// process when a real-time thread runs that long without blocking.
inline constexpr long long kRttimeFloorUs = 50000;
// How long a request's caller waits for the service's answer before it goes on.
inline constexpr int kAnswerWaitMs = 50;

}  // namespace platform::realtime
