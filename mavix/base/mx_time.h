// Monotonic clocks, the NTP time and the engine's random numbers.
#pragma once

#include <cstdint>

struct mx_ntp_time {
  uint32_t seconds;
  uint32_t fraction;
};

int64_t mx_time_now_us();
int64_t mx_time_now_ms();
int64_t mx_time_tick_ms();
int64_t mx_time_now_s();
// From the wall clock, so that peers can compare it with their own.
mx_ntp_time mx_time_now_ntp();
// The same conversion from a given number of microseconds since 1970.
mx_ntp_time mx_time_ntp_from_unix_us(int64_t us);
int mx_rand();
