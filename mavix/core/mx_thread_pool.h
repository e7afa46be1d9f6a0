// Thread pools (the private data of "thread-pool" cells) and pool tasks: a task's jobs and its
// run function run on the pool's threads; a job's completion runs afterwards on the core thread,
// in the pool cell's cycle_once.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mx_list.h"
#include "core/mx_cell.h"

struct mx_call;
struct mx_lock;
struct mx_mutex;
struct mx_thread;
struct mx_tree;

constexpr int32_t kMxPoolMaxThreads = 64;

struct mx_pool_job {
  mx_pool_job* next;
  mx_call* call;        // runs on a pool thread
  mx_call* completion;  // runs on the core thread, or null
  int64_t due;          // microseconds, monotonic
  const char* caller;
  int32_t line;
};

struct mx_pool_task {
  std::atomic<int32_t> references;
  mx_dlist ready_link;
  mx_thread_pool* pool;
  int64_t id;
  char* name;
  void* data;
  mx_pool_run_fn run;
  mx_pool_job* jobs;
  mx_pool_job* incoming;
  mx_pool_job* done;
  mx_mutex* mutex;
  int64_t next_due;
  int64_t due;              // -1: the run function is not requested
  int32_t requested_delay;  // ms, -1: none
  uint8_t taken;
  const char* caller;
  int32_t caller_line;
  uint8_t waiting;
  uint8_t rerun;
  uint8_t cancelled;
  uint8_t in_tree;
  uint8_t running;
  uint8_t finished;
  uint32_t pass_thread;  // thread number of the running pass (pool or core side), 0 when none
};

enum : uint8_t {
  MX_POOL_AUTO_RESIZE = 0x1,
  MX_POOL_SINGLE_THREAD = 0x2,
  MX_POOL_HIGH_PRIORITY = 0x4,
};

struct mx_pool_worker;

struct mx_pool_scheduler {
  mx_thread_pool* pool;
  mx_mutex* mutex;    // "schedule-mutex"
  mx_thread* thread;  // "schedule-thread", single-thread pools only
  mx_tree* tree;      // tasks by (next due, id)
};

struct mx_thread_pool {
  mx_cell* cell;
  mx_lock* worker_lock;  // "lock-worker"
  mx_dlist idle;
  mx_dlist busy;
  mx_lock* task_lock;  // "lock-task"
  mx_dlist ready;
  int32_t thread_default;
  int32_t thread_max;
  int32_t idle_count;
  int32_t workers;
  mx_pool_scheduler scheduler;
  mx_pool_worker* timer_worker;
  uint8_t flags;
  uint8_t wake_pending;  // a wake-up found no idle worker; the next to go idle takes it
};

// The class table of "thread-pool" (built in).
extern const mx_cell_class mx_thread_pool_class;

mx_pool_task* mx_pool_task_new(int32_t private_size, const char* name, mx_pool_run_fn run);
mx_pool_task* mx_pool_task_ref(mx_pool_task* task);
void mx_pool_task_release(mx_pool_task* task);
void mx_pool_task_reset(mx_pool_task* task);
int32_t mx_pool_task_schedule(const char* caller,
                              int32_t line,
                              mx_thread_pool* pool,
                              mx_pool_task* task,
                              int32_t delay_ms);
int32_t mx_pool_task_post(const char* caller,
                          int32_t line,
                          mx_pool_task* task,
                          mx_call* call,
                          mx_call* completion);
int32_t mx_pool_task_post_delayed(const char* caller,
                                  int32_t line,
                                  mx_thread_pool* pool,
                                  mx_pool_task* task,
                                  mx_call* call,
                                  mx_call* completion,
                                  int32_t delay_ms);
int32_t mx_pool_task_run_sync(const char* caller,
                              int32_t line,
                              mx_thread_pool* pool,
                              mx_pool_task* task);
void mx_pool_task_cancel(const char* caller, int32_t line, mx_pool_task* task, bool wait);
