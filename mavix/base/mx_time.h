// Monotonic clocks, the NTP time and the engine's random numbers.
#pragma once

#include <cstdint>

struct mx_mutex;

struct mx_ntp_time {
  uint32_t seconds;
  uint32_t fraction;
};

// Monotonic time: CLOCK_MONOTONIC unless a test installed a source of its own. The wall-clock
// readings (the NTP time, the log's stamps) never go through the source.
int64_t mx_time_now_us();
int64_t mx_time_now_ms();
int64_t mx_time_tick_ms();
int64_t mx_time_now_s();
// From the wall clock, so that peers can compare it with their own.
mx_ntp_time mx_time_now_ntp();
// The same conversion from a given number of microseconds since 1970.
mx_ntp_time mx_time_ntp_from_unix_us(int64_t us);
int mx_rand();

// Waiting for a due time. A thread that waits on `e` for the next thing it has due watches `e`
// for as long as it runs (mx_time_watch before its first reading of the time, mx_time_unwatch
// once it has been joined) and waits through mx_time_wait: for `timeout_ms` (-1: until
// signalled) while the system clock runs, which is plain mx_mutex_wait; under a test's source
// until signalled or until the source reaches `due_us` (-1: nothing due), the same deadline on
// the engine's clock. Same results as mx_mutex_wait.
void mx_time_watch(mx_mutex* e);
void mx_time_unwatch(mx_mutex* e);
int mx_time_wait(mx_mutex* e, int64_t timeout_ms, int64_t due_us, bool locked);

// Test hook: the monotonic readings come from `now_us` (microseconds) until it is set back to
// null. Install it before anything reads the time against it.
using mx_time_source = int64_t (*)();
void mx_time_set_source(mx_time_source now_us);
// For a hand-driven source: runs `step` (which moves the source's time) atomically with the
// due-time checks of mx_time_wait, wakes every watched thread, and returns once each of them
// waits again with nothing due at the new time, so that whatever fell due has run. False when
// one has not within `limit_ms` (a thread kept busy by the test, say).
bool mx_time_step(void (*step)(void* context), void* context, int64_t limit_ms);
