#include "base/mx_mutex.h"

#include <cstdlib>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "mavix/src/mavix_types.h"

mx_mutex* mx_mutex_new(const char* name) {
  mx_mutex* e = static_cast<mx_mutex*>(mx_mem_alloc(sizeof(mx_mutex)));
  if (!e)
    return nullptr;
  if (uv_mutex_init_recursive(&e->mutex) != 0) {
    mx_mem_free(e);
    return nullptr;
  }
  if (uv_cond_init(&e->cond) != 0) {
    uv_mutex_destroy(&e->mutex);
    mx_mem_free(e);
    return nullptr;
  }
  e->name = mx_strdup(name);
  return e;
}

void mx_mutex_free(mx_mutex* e) {
  if (!e)
    return;
  uv_cond_destroy(&e->cond);
  uv_mutex_destroy(&e->mutex);
  free(e->name);
  mx_mem_free(e);
}

void mx_mutex_lock(mx_mutex* e) {
  uv_mutex_lock(&e->mutex);
}

void mx_mutex_unlock(mx_mutex* e) {
  uv_mutex_unlock(&e->mutex);
}

void mx_mutex_signal(mx_mutex* e, bool locked) {
  if (!e)
    return;
  if (!locked)
    uv_mutex_lock(&e->mutex);
  e->signalled = 1;
  uv_cond_signal(&e->cond);
  if (!locked)
    uv_mutex_unlock(&e->mutex);
}

int mx_mutex_wait(mx_mutex* e, int64_t timeout_ms, bool locked) {
  if (!e)
    return MX_EFAIL;
  if (!locked)
    uv_mutex_lock(&e->mutex);
  int result = 0;
  if (timeout_ms < 0) {
    while (!e->signalled)
      uv_cond_wait(&e->cond, &e->mutex);
    e->signalled = 0;
  } else if (e->signalled) {
    e->signalled = 0;
  } else {
    for (;;) {
      int r = uv_cond_timedwait(&e->cond, &e->mutex, static_cast<uint64_t>(timeout_ms) * 1000000);
      if (e->signalled) {
        e->signalled = 0;
        result = 0;
        break;
      }
      if (r == UV_ETIMEDOUT) {
        result = MX_ETIMEDOUT;
        break;
      }
      if (r != 0) {
        mx_log_print("base/mx_mutex.cpp", 140, 2, 1, "uv_cond_timedwait() failed, errcode(%d)", r);
        result = -1;
        break;
      }
      // Woken without the flag: wait again for the full time-out.
    }
  }
  if (!locked)
    uv_mutex_unlock(&e->mutex);
  return result;
}
