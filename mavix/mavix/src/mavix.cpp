// Start-up, run modes and shutdown of the engine.
#include "mavix/src/mavix.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_mutex.h"
#include "base/mx_thread.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "core/mx_neighbours.h"
#include "mavix/src/mavix_internal.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_config/local_config.h"

extern const char mx_version_text[] =
    "KVB_v1.0.5_b0.9.7.55_2db78702d892644909d5741e43372899e3b29ef2";

namespace {

// Made at the first worker-mode start and kept for the life of the process.
struct mx_worker {
  mx_lock* core_lock;
  mx_mutex* worker;
  mx_mutex* start;
  mx_thread* thread;
  mx_variant_s* local_config;
  int32_t start_result;
};

mx_worker* g_worker;

void free_worker_parts(mx_worker* w) {
  mx_mutex_free(w->worker);
  mx_mutex_free(w->start);
  mx_thread_free(w->thread);
  w->worker = nullptr;
  w->start = nullptr;
  w->thread = nullptr;
}

void engine_thread(mx_thread* thread, void* user) {
  auto* startup = static_cast<mx_variant_s*>(user);
  mx_worker* w = g_worker;
  w->start_result = mx_start_internal(startup, w->local_config);
  mx_variant_release(startup);
  mx_mutex_signal(w->start, false);
  if (w->start_result != 0)
    return;
  MX_LOGI("mavix main thread start.");
  while (mx_core_get() && !mx_thread_should_stop(thread)) {
    mx_mutex_lock(w->worker);
    mx_core_cycle_wait(true);
    mx_mutex_unlock(w->worker);
    int rc = mx_mutex_wait(w->worker, -1, false);
    if (rc != 0 && rc != MX_ETIMEDOUT) {
      MX_LOG(2, "mavix main thread err(%d)!", rc);
      break;
    }
  }
  MX_LOGI("mavix main thread end.");
  w->start_result = 0;
  mx_cast_shutdown();
}

int32_t worker_fail(int32_t rc) {
  MX_ERROR(2, "start mavix main thread in passive mode failed(%d)!", rc);
  return rc;
}

int32_t start_engine_worker(mx_variant_s* copy, mx_variant_s* local_config) {
  mx_core_thread_record(1);
  if (!g_worker) {
    g_worker = static_cast<mx_worker*>(calloc(1, sizeof(mx_worker)));
    if (!g_worker)
      return worker_fail(MX_EWORKER_SETUP);
  }
  mx_worker* w = g_worker;
  if (mx_vdict_get_bool(copy, "thread-safe", false) && !w->core_lock)
    w->core_lock = mx_lock_new("core-lock");
  w->worker = mx_mutex_new("worker");
  w->start = mx_mutex_new("start");
  if (!w->worker || !w->start) {
    free_worker_parts(w);
    return worker_fail(MX_EWORKER_SETUP);
  }
  mx_core_set_api_lock(w->core_lock);
  mx_variant_release(w->local_config);
  w->local_config = mx_variant_retain(local_config);
  mx_thread* thread = mx_thread_new("mavix-main", mx_variant_retain(copy));
  if (!thread) {
    mx_variant_release(copy);
    free_worker_parts(w);
    return worker_fail(MX_EWORKER_SETUP);
  }
  w->thread = thread;
  int rc = mx_thread_start(thread, engine_thread);
  if (rc != 0) {
    mx_variant_release(copy);
    free_worker_parts(w);
    return worker_fail(rc);
  }
  mx_mutex_wait(w->start, -1, false);
  int32_t result = w->start_result;
  w->start_result = 0;
  if (result == 0)
    return 0;
  mx_thread_join(thread);
  free_worker_parts(w);
  mx_variant_release(w->local_config);
  w->local_config = nullptr;
  mx_core_thread_clear();
  return worker_fail(result);
}

}  // namespace

bool mx_api_worker_thread_running() {
  return g_worker && g_worker->thread;
}

// Host calls waiting for "worker". Without the API lock two host threads may enter at once:
// the first to leave must not clear the break that the second still waits on, or the engine
// thread would go back to waiting for work while the second caller waits for it.
std::atomic<int> g_entering{0};

void mx_api_enter() {
  if (!mx_api_worker_thread_running())
    return;
  ++g_entering;
  mx_core_cycle_break();
  mx_mutex_lock(g_worker->worker);
}

void mx_api_leave() {
  if (!mx_api_worker_thread_running())
    return;
  if (--g_entering == 0)
    mx_core_cycle_break_clear();
  mx_mutex_signal(g_worker->worker, true);
  mx_mutex_unlock(g_worker->worker);
}

void mx_api_lock() {
  if (mx_lock* l = mx_core_api_lock())
    mx_lock_lock(l);
}

void mx_api_unlock() {
  if (mx_lock* l = mx_core_api_lock())
    mx_lock_unlock(l);
}

extern "C" {

int32_t mavix_startup(mx_variant_s* params) {
  if (mx_core* c = mx_core_get()) {
    if (c->shutting_down) {
      MX_ERROR(2, "mavix is busy on shutting down.");
      return MX_EBUSY;
    }
    return 0;
  }
  mx_error_clear();
  mx_variant_s* dict = params ? mx_variant_retain(params) : mx_variant_new_dict();
  if (!dict) {
    MX_ERROR(2, "alloc variant failed.");
    return MX_ENOMEM;
  }
  if (mx_variant_type(dict) != MX_VT_DICT) {
    mx_variant_release(dict);
    MX_ERROR(2, "invalid startup params.");
    return MX_EPARAM;
  }
  mx_mem_install_process_allocator();
  mx_variant_s* copy = mx_variant_copy(nullptr, dict);
  mx_variant_release(dict);
  if (!copy) {
    MX_ERROR(2, "dup variant failed.");
    return MX_ENOMEM;
  }
  mx_variant_s* local = mx_local_config_load(copy);
  if (local) {
    mx_variant_s* section = mx_vdict_peek(local, "startup");
    if (mx_variant_type(section) == MX_VT_DICT)
      mx_vdict_merge(section, copy);
  }
  const char* mode = mx_vdict_get_str(copy, "mode", "");
  int32_t rc;
  if (!mode || (strcmp(mode, "worker") != 0 && strcmp(mode, "worker-unsafe") != 0))
    rc = mx_start_internal(copy, local);
  else
    rc = start_engine_worker(copy, local);
  mx_variant_release(copy);
  mx_variant_release(local);
  return rc;
}

void mavix_shutdown() {
  mx_lock* api = mx_core_api_lock();
  if (api)
    mx_lock_lock(api);
  if (mx_api_worker_thread_running()) {
    mx_worker* w = g_worker;
    mx_thread_request_stop(w->thread);
    mx_core_cycle_break();
    mx_mutex_signal(w->worker, false);
    mx_thread_join(w->thread);
    free_worker_parts(w);
    mx_variant_release(w->local_config);
    w->local_config = nullptr;
    w->start_result = 0;
    mx_core_thread_clear();
  } else {
    MX_LOGI("mavix shutdown");
    mx_cast_shutdown();
  }
  if (api)
    mx_lock_unlock(api);
}

void mavix_cycle(int32_t wait) {
  mx_api_lock();
  mx_core* c = mx_core_get();
  if (!c) {
    MX_ERROR(2, "mavix not started!");
  } else if (c->passive) {
    mx_core_cycle_break_clear();
    mx_core_cycle_wait(wait != 0);
  }
  mx_api_unlock();
}

void mavix_cycle_break() {
  mx_api_lock();
  mx_core* c = mx_core_get();
  if (!c)
    MX_ERROR(2, "mavix not started!");
  else if (c->passive)
    mx_core_cycle_break();
  mx_api_unlock();
}

const char* mavix_version() {
  return mx_version_text;
}

const char* mavix_err_msg() {
  return mx_error_text();
}

}  // extern "C"
