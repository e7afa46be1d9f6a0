// Scheduling for a thread of this process that must keep a pace: real-time (round-robin at a
// low priority, reset on fork) for sound, or a raised nice value for other media work. Each is
// set directly where the process may (root, or RLIMIT_RTPRIO / RLIMIT_NICE large enough), else
// asked of RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus), as the desktop's sound
// programs do; the answer says how it went, for the caller to log.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::realtime {

struct Outcome {
  bool ok = false;
  // How it was done ("directly", "through RealtimeKit") or why not (the refusals in turn).
  std::string how;
  int priority = 0;  // the priority or nice value the thread has now, where ok
};

// SCHED_RR at `priority` (kept within what RealtimeKit allows) for the thread `tid` of this
// process. Through RealtimeKit the process's RLIMIT_RTTIME is first lowered to the service's
// most, as it requires (a thread that spins that long without blocking is stopped).
Outcome make_thread_realtime(pid_t tid, int priority);
// The nice value `nice` (or the lowest RealtimeKit allows, if higher) for the thread `tid`.
Outcome make_thread_high_priority(pid_t tid, int nice);

// The RealtimeKit calls alone (the above falls back on them).
Outcome rtkit_make_thread_realtime(pid_t tid, int priority);
Outcome rtkit_make_thread_high_priority(pid_t tid, int nice);

}  // namespace platform::realtime
