// Events: a mutex, a condition and a signalled flag, so that a signal sent before the wait
// still counts (one signal satisfies exactly one later wait).
#pragma once

#include <uv.h>

#include <cstdint>

struct mx_mutex {
  char* name;
  uv_mutex_t mutex;
  uv_cond_t cond;
  uint8_t signalled;
};

mx_mutex* mx_mutex_new(const char* name);
void mx_mutex_free(mx_mutex* e);
void mx_mutex_lock(mx_mutex* e);
void mx_mutex_unlock(mx_mutex* e);
void mx_mutex_signal(mx_mutex* e, bool locked);
// 0 when signalled, -107 on time-out, -1 on another error; timeout -1 waits for ever.
int mx_mutex_wait(mx_mutex* e, int64_t timeout_ms, bool locked);
