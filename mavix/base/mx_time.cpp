#include "base/mx_time.h"

#include <time.h>

#include <cstdlib>
#include <mutex>

int64_t mx_time_now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t mx_time_now_ms() {
  return mx_time_now_us() / 1000;
}

int64_t mx_time_tick_ms() {
  return mx_time_now_us() / 1000;
}

int64_t mx_time_now_s() {
  return mx_time_now_us() / 1000000;
}

mx_ntp_time mx_time_ntp_from_unix_us(int64_t us) {
  mx_ntp_time t;
  t.seconds = static_cast<uint32_t>(static_cast<uint64_t>(us / 1000000) + 2208988800ull);
  uint64_t rem = static_cast<uint64_t>(us % 1000000);
  t.fraction = static_cast<uint32_t>((rem * 4294967296ull + 500000) / 1000000);
  return t;
}

mx_ntp_time mx_time_now_ntp() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return mx_time_ntp_from_unix_us(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

int mx_rand() {
  static std::once_flag seeded;
  std::call_once(seeded, [] { srand(static_cast<unsigned>(mx_time_now_us())); });
  return rand();
}
