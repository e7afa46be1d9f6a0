#include "core/mx_thread_pool.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mx_call.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_mutex.h"
#include "base/mx_string.h"
#include "base/mx_thread.h"
#include "base/mx_time.h"
#include "base/mx_tree.h"
#include "base/mx_variant.h"
#include "core/mx_core.h"
#include "mavix/src/mavix_types.h"

enum : uint8_t {
  MX_WORKER_IDLE = 0x1,
  MX_WORKER_EXITING = 0x2,
};

struct mx_pool_worker {
  mx_dlist link;
  mx_thread_pool* pool;
  char name[96];
  mx_thread* thread;
  mx_mutex* mutex;  // "worker-mutex"
  uint8_t flags;
};

namespace {

std::atomic<int64_t> g_task_ids{0};
std::atomic<int32_t> g_worker_ids{0};

constexpr int64_t kSlowPassUs = 50000;
// Below the sound threads' round-robin priority (5): their wake-ups come first.
constexpr int kPoolRealtimePriority = 4;

mx_pool_worker* worker_of(mx_dlist* link) {
  return reinterpret_cast<mx_pool_worker*>(link);  // the link is the first field
}

mx_pool_task* task_of_ready(mx_dlist* link) {
  return reinterpret_cast<mx_pool_task*>(reinterpret_cast<char*>(link) -
                                         offsetof(mx_pool_task, ready_link));
}

int task_compare(const void* a, const void* b) {
  auto* x = static_cast<const mx_pool_task*>(a);
  auto* y = static_cast<const mx_pool_task*>(b);
  if (x->next_due != y->next_due)
    return x->next_due < y->next_due ? -1 : 1;
  if (x->id != y->id)
    return x->id < y->id ? -1 : 1;
  return 0;
}

void free_jobs(mx_pool_job* job) {
  while (job) {
    mx_pool_job* next = job->next;
    mx_call_free(job->call);
    mx_call_free(job->completion);
    mx_mem_free(job);
    job = next;
  }
}

// Inserts after every job due at or before it.
void insert_job(mx_pool_job** list, mx_pool_job* job) {
  while (*list && (*list)->due <= job->due)
    list = &(*list)->next;
  job->next = *list;
  *list = job;
}

void merge_incoming(mx_pool_task* t) {
  mx_pool_job* in = t->incoming;
  t->incoming = nullptr;
  while (in) {
    mx_pool_job* next = in->next;
    insert_job(&t->jobs, in);
    in = next;
  }
}

bool pool_started(const mx_thread_pool* pool) {
  return pool && pool->cell && __atomic_load_n(&pool->cell->started, __ATOMIC_ACQUIRE);
}

// Under the scheduler mutex. Returns true when a thread should be woken.
bool enqueue(mx_thread_pool* pool, mx_pool_task* t, int32_t delay_ms) {
  mx_pool_scheduler* s = &pool->scheduler;
  int64_t now = mx_time_now_us();
  if (delay_ms >= 0)
    t->due = now + static_cast<int64_t>(delay_ms) * 1000;
  int64_t next = -1;
  if (t->jobs)
    next = t->jobs->due;
  if (t->due >= 0 && (next < 0 || t->due < next))
    next = t->due;
  t->next_due = next < 0 ? now : next;
  bool was_empty = mx_tree_count(s->tree) == 0;
  t->in_tree = 1;
  mx_pool_task_ref(t);
  mx_tree_insert(s->tree, t, t);
  bool wake = true;
  if (!was_empty && delay_ms > 0) {
    void* key = nullptr;
    auto* first = static_cast<mx_pool_task*>(mx_tree_first(s->tree, &key));
    wake = first == t;
  }
  if (wake && (pool->flags & MX_POOL_SINGLE_THREAD))
    mx_mutex_signal(s->mutex, true);
  return wake;
}

void worker_proc(mx_thread* thread, void* user);

// Under the worker lock.
void start_worker(mx_thread_pool* pool) {
  auto* w = static_cast<mx_pool_worker*>(mx_mem_alloc(sizeof(mx_pool_worker)));
  if (!w)
    return;
  mx_dlist_init(&w->link);
  w->pool = pool;
  snprintf(w->name, sizeof w->name, "%s:%04d", pool->cell->id, ++g_worker_ids);
  w->mutex = mx_mutex_new("worker-mutex");
  if (!w->mutex)
    MX_LOG(1, "check failed: ti->mtx. ");
  w->thread = w->mutex ? mx_thread_new(w->name, w) : nullptr;
  mx_time_watch(w->mutex);
  if (!w->thread || mx_thread_start(w->thread, worker_proc) != 0) {
    MX_LOGW("[worker] '%s' alloc failed.", w->name);
    mx_time_unwatch(w->mutex);
    mx_thread_free(w->thread);
    mx_mutex_free(w->mutex);
    mx_mem_free(w);
    return;
  }
  ++pool->workers;
  mx_dlist_push_back(&pool->busy, &w->link);
}

void wake_worker(mx_thread_pool* pool) {
  mx_lock_lock(pool->worker_lock);
  if (pool_started(pool)) {
    // The worker that waits for the next due time goes first: it re-reads the tree, so a task
    // that became the earliest is not left waiting behind the old time-out.
    mx_pool_worker* w =
        pool->timer_worker && (pool->timer_worker->flags & MX_WORKER_IDLE)
            ? pool->timer_worker
            : (mx_dlist_is_empty(&pool->idle) ? nullptr : worker_of(pool->idle.next));
    if (w) {
      if (pool->timer_worker == w)
        pool->timer_worker = nullptr;
      mx_dlist_remove(&w->link);
      --pool->idle_count;
      w->flags &= static_cast<uint8_t>(~MX_WORKER_IDLE);
      mx_dlist_push_back(&pool->busy, &w->link);
      mx_mutex_signal(w->mutex, false);
    } else if ((pool->flags & MX_POOL_AUTO_RESIZE) && pool->workers < pool->thread_max) {
      start_worker(pool);
    } else {
      // Every worker is busy, maybe one that just found the tree empty and is about to wait:
      // it must look again rather than sleep through this task.
      pool->wake_pending = 1;
    }
  }
  mx_lock_unlock(pool->worker_lock);
}

// One pass over a task on a pool thread; the task is marked running and holds a reference.
void run_pass(mx_thread_pool* pool, mx_pool_task* t) {
  uint32_t self = mx_thread_id();
  for (;;) {
    mx_mutex_lock(t->mutex);
    t->running = 1;
    t->taken = 0;
    t->pass_thread = self;
    mx_pool_job* job = t->jobs;
    if (!job || t->cancelled || job->due > mx_time_now_us()) {
      mx_mutex_unlock(t->mutex);
      break;
    }
    t->jobs = job->next;
    job->next = nullptr;
    mx_call* call = job->call;
    job->call = nullptr;
    if (job->completion) {
      mx_pool_job** tail = &t->done;
      while (*tail)
        tail = &(*tail)->next;
      *tail = job;
    } else {
      mx_mem_free(job);
    }
    mx_mutex_unlock(t->mutex);
    mx_call_run(1, call);
    mx_call_free(call);
  }

  mx_mutex_lock(t->mutex);
  if (!t->cancelled && t->due >= 0) {
    if (t->due > mx_time_now_us()) {
      t->rerun = 1;
    } else if (t->run) {
      mx_mutex_unlock(t->mutex);
      t->run(pool, t);
      mx_mutex_lock(t->mutex);
    }
  }
  t->finished = 1;
  t->running = 0;
  t->pass_thread = 0;
  t->pool = nullptr;
  t->due = -1;
  bool wake = false;
  bool notify = false;
  if (t->waiting) {
    t->waiting = 0;
    mx_mutex_signal(t->mutex, true);
  }
  if (!t->cancelled) {
    if (t->done) {
      t->running = 1;
      t->pool = pool;
      mx_pool_task_ref(t);
      mx_lock_lock(pool->task_lock);
      mx_dlist_push_back(&pool->ready, &t->ready_link);
      mx_lock_unlock(pool->task_lock);
      notify = true;
    } else if (t->rerun || t->jobs || t->incoming) {
      t->finished = 0;
      t->rerun = 0;
      t->pool = pool;
      merge_incoming(t);
      mx_mutex_lock(pool->scheduler.mutex);
      wake = enqueue(pool, t, t->requested_delay);
      mx_mutex_unlock(pool->scheduler.mutex);
      t->requested_delay = -1;
    }
  }
  mx_mutex_unlock(t->mutex);
  if (wake && !(pool->flags & MX_POOL_SINGLE_THREAD))
    wake_worker(pool);
  if (notify)
    mx_core_cell_notify(pool->cell);
}

// Runs every due task; returns the microseconds until the next one, or -1 for none, and its due
// time in `due`.
int64_t run_due(mx_thread_pool* pool, bool single, int64_t* due) {
  *due = -1;
  mx_pool_scheduler* s = &pool->scheduler;
  for (;;) {
    mx_mutex_lock(s->mutex);
    void* key = nullptr;
    auto* t = s->tree ? static_cast<mx_pool_task*>(mx_tree_first(s->tree, &key)) : nullptr;
    if (!t) {
      mx_mutex_unlock(s->mutex);
      return -1;
    }
    int64_t now = mx_time_now_us();
    if (now < t->next_due) {
      *due = t->next_due;
      mx_mutex_unlock(s->mutex);
      return t->next_due - now;
    }
    mx_pool_task_ref(t);
    t->taken = 1;
    mx_tree_remove(s->tree, t);
    t->in_tree = 0;
    mx_mutex_unlock(s->mutex);
    mx_pool_task_release(t);  // the tree's reference; ours keeps it alive

    mx_mutex_lock(t->mutex);
    if (!single && t->cancelled) {
      t->taken = 0;
      if (t->waiting) {
        t->waiting = 0;
        mx_mutex_signal(t->mutex, true);
      }
      mx_mutex_unlock(t->mutex);
      mx_pool_task_release(t);
      continue;
    }
    t->running = 1;
    // Set with `running`, so that a cancel with wait never misses a pass about to begin.
    t->pass_thread = mx_thread_id();
    mx_mutex_unlock(t->mutex);
    int64_t start = mx_time_now_us();
    run_pass(pool, t);
    int64_t took = mx_time_now_us() - start;
    if (single && took > kSlowPassUs)
      MX_LOGW("'%s:%s' too slow(%llums).", pool->cell->id, t->name,
              static_cast<unsigned long long>(took / 1000));
    mx_pool_task_release(t);
  }
}

bool worker_on_list(mx_pool_worker* w) {
  return w->link.next != &w->link;
}

void worker_proc(mx_thread* thread, void* user) {
  auto* w = static_cast<mx_pool_worker*>(user);
  mx_thread_pool* pool = w->pool;
  for (;;) {
    int64_t due = -1;
    int64_t wait_us = run_due(pool, false, &due);
    // Only a stop that has taken this worker off the lists ends it: a stop clears the cell's
    // started flag before it collects the workers, and one that left on its own in between was
    // never joined nor freed.
    if (mx_thread_should_stop(thread) || (w->flags & MX_WORKER_EXITING))
      break;
    mx_lock_lock(pool->worker_lock);
    if (w->flags & MX_WORKER_EXITING) {
      mx_lock_unlock(pool->worker_lock);
      break;
    }
    if (pool->wake_pending) {
      pool->wake_pending = 0;
      mx_lock_unlock(pool->worker_lock);
      continue;
    }
    if (wait_us > 0 && (!pool->timer_worker || pool->timer_worker == w))
      pool->timer_worker = w;
    else
      wait_us = -1;
    mx_dlist_remove(&w->link);
    mx_dlist_push_front(&pool->idle, &w->link);
    ++pool->idle_count;
    w->flags |= MX_WORKER_IDLE;
    mx_lock_unlock(pool->worker_lock);

    // Rounded up, never down to 0 ms: a zero time-out would return at once and spin until due.
    int64_t wait_ms = wait_us < 0 ? -1 : (wait_us + 999) / 1000;
    int r = mx_time_wait(w->mutex, wait_ms, wait_us < 0 ? -1 : due, false);
    if (r != 0 && r != MX_ETIMEDOUT) {
      MX_LOGE("[worker] '%s' wait error(%d)", w->name, r);
      break;
    }

    mx_lock_lock(pool->worker_lock);
    if (w->flags & MX_WORKER_IDLE) {
      w->flags &= static_cast<uint8_t>(~MX_WORKER_IDLE);
      --pool->idle_count;
      mx_dlist_remove(&w->link);
      if (!(w->flags & MX_WORKER_EXITING))
        mx_dlist_push_back(&pool->busy, &w->link);
    }
    if (pool->timer_worker && pool->timer_worker != w) {
      mx_lock_unlock(pool->worker_lock);
      continue;
    }
    pool->timer_worker = nullptr;
    mx_lock_unlock(pool->worker_lock);
    mx_mutex_lock(pool->scheduler.mutex);
    bool more = mx_tree_count(pool->scheduler.tree) > 0;
    mx_mutex_unlock(pool->scheduler.mutex);
    if (more)
      wake_worker(pool);
  }
  mx_lock_lock(pool->worker_lock);
  if (pool->timer_worker == w)
    pool->timer_worker = nullptr;
  if (w->flags & MX_WORKER_IDLE) {
    w->flags &= static_cast<uint8_t>(~MX_WORKER_IDLE);
    --pool->idle_count;
  }
  if (worker_on_list(w))
    mx_dlist_remove(&w->link);
  mx_lock_unlock(pool->worker_lock);
}

void schedule_proc(mx_thread* thread, void* user) {
  auto* s = static_cast<mx_pool_scheduler*>(user);
  mx_thread_pool* pool = s->pool;
  // A high-priority pool (a channel's transport pool) carries the sound's packets from the
  // real-time capture thread to the network: left to the time-sharing scheduler, even at its
  // highest priority, it held them up by tens of ms beside a busy machine, and the receiver
  // heard the gap. It runs round-robin just below the sound threads where that is granted.
  if (pool->flags & MX_POOL_HIGH_PRIORITY)
    mx_thread_set_realtime(thread, kPoolRealtimePriority);
  int64_t wait_us = -1;
  int64_t due = -1;
  for (;;) {
    if (mx_thread_should_stop(thread) || !pool_started(pool))
      break;
    int64_t wait_ms = wait_us < 0 ? -1 : wait_us / 1000 + 1;
    int r = mx_time_wait(s->mutex, wait_ms, due, false);
    if (r != 0 && r != MX_ETIMEDOUT)
      break;
    if (mx_thread_should_stop(thread) || !pool_started(pool))
      break;
    wait_us = run_due(pool, true, &due);
  }
}

// Schedules `t`; delay -1 leaves its due time alone.
int32_t schedule(const char* caller,
                 int32_t line,
                 mx_thread_pool* pool,
                 mx_pool_task* t,
                 int32_t delay_ms,
                 bool sync) {
  if (!pool_started(pool))
    return MX_EFAIL;
  mx_pool_scheduler* s = &pool->scheduler;
  mx_mutex_lock(t->mutex);
  if (t->waiting || (t->cancelled && !sync)) {
    mx_mutex_unlock(t->mutex);
    return MX_EINVAL;
  }
  mx_mutex_lock(s->mutex);
  if (t->taken || t->running || t->rerun) {
    mx_mutex_unlock(s->mutex);
    if (sync) {
      mx_mutex_unlock(t->mutex);
      return MX_EINVAL;
    }
    t->rerun = 1;
    if (delay_ms >= 0)
      t->requested_delay = delay_ms;
    mx_mutex_unlock(t->mutex);
    return 0;
  }
  bool dropped = false;
  if (t->in_tree) {
    mx_tree_remove(s->tree, t);
    t->in_tree = 0;
    dropped = true;
  }
  t->pool = pool;
  if (sync) {
    t->waiting = 1;
    t->cancelled = 0;
  }
  if (delay_ms >= 0) {
    t->caller = caller;
    t->caller_line = line;
  }
  merge_incoming(t);
  t->finished = 0;
  bool wake = enqueue(pool, t, delay_ms);
  mx_mutex_unlock(s->mutex);
  if (dropped)
    mx_pool_task_release(t);  // the tree's old reference; the caller still holds one
  mx_mutex_unlock(t->mutex);
  if (wake && !(pool->flags & MX_POOL_SINGLE_THREAD))
    wake_worker(pool);
  if (sync) {
    mx_mutex_lock(t->mutex);
    while (t->waiting)
      mx_mutex_wait(t->mutex, -1, true);
    mx_mutex_unlock(t->mutex);
  }
  return 0;
}

// Under the scheduler mutex: the tree gives back its references.
void empty_tree(mx_thread_pool* pool) {
  mx_pool_scheduler* s = &pool->scheduler;
  if (!s->tree)
    return;
  void* key = nullptr;
  while (auto* t = static_cast<mx_pool_task*>(mx_tree_first(s->tree, &key))) {
    mx_tree_remove(s->tree, t);
    t->in_tree = 0;
    mx_pool_task_release(t);
  }
}

void* pool_new(mx_cell* cell) {
  auto* p = static_cast<mx_thread_pool*>(mx_mem_alloc(sizeof(mx_thread_pool)));
  if (!p)
    return nullptr;
  p->cell = cell;
  p->worker_lock = mx_lock_new("lock-worker");
  p->task_lock = mx_lock_new("lock-task");
  mx_dlist_init(&p->idle);
  mx_dlist_init(&p->busy);
  mx_dlist_init(&p->ready);
  p->thread_default = 1;
  p->thread_max = 1;
  p->scheduler.pool = p;
  if (!p->worker_lock || !p->task_lock) {
    mx_lock_free(p->worker_lock);
    mx_lock_free(p->task_lock);
    mx_mem_free(p);
    return nullptr;
  }
  return p;
}

int32_t pool_setup(mx_cell* cell, mx_variant_s* params) {
  auto* p = static_cast<mx_thread_pool*>(cell->priv);
  if (!p)
    return MX_ENOMEM;
  p->flags = 0;
  if (params && mx_variant_type(params) == MX_VT_DICT) {
    p->thread_default = mx_vdict_get_int32(params, "thread-default", 1);
    p->thread_max = mx_vdict_get_int32(params, "thread-max", p->thread_default);
    if (mx_vdict_get_bool(params, "auto-resize", false))
      p->flags |= MX_POOL_AUTO_RESIZE;
    if (mx_vdict_get_bool(params, "high-priority", false))
      p->flags |= MX_POOL_HIGH_PRIORITY;
  } else {
    p->thread_default = 1;
    p->thread_max = 1;
  }
  if (p->thread_max > kMxPoolMaxThreads)
    p->thread_max = kMxPoolMaxThreads;
  if (p->thread_max <= 1)
    p->flags |= MX_POOL_SINGLE_THREAD;
  if (p->thread_default > p->thread_max)
    p->thread_default = p->thread_max;
  if (p->thread_default < 0)
    p->thread_default = 0;
  return 0;
}

int32_t pool_start(mx_cell* cell) {
  auto* p = static_cast<mx_thread_pool*>(cell->priv);
  if (!p)
    return MX_EFAIL;
  mx_pool_scheduler* s = &p->scheduler;
  // Kept from one start to the next (freed with the pool), so that a late schedule from another
  // thread never meets a freed mutex.
  if (!s->tree)
    s->tree = mx_tree_new(task_compare, nullptr, nullptr);
  if (!s->mutex)
    s->mutex = mx_mutex_new("schedule-mutex");
  if (!s->tree || !s->mutex) {
    MX_LOGE("pool schedule init failed!");
    return MX_EFAIL;
  }
  if (p->flags & MX_POOL_SINGLE_THREAD) {
    s->thread = mx_thread_new("schedule-thread", s);
    mx_time_watch(s->mutex);
    if (!s->thread || mx_thread_start(s->thread, schedule_proc) != 0) {
      mx_time_unwatch(s->mutex);
      mx_thread_free(s->thread);
      s->thread = nullptr;
      MX_LOGE("pool schedule init failed!");
      return MX_EFAIL;
    }
    return 0;
  }
  mx_lock_lock(p->worker_lock);
  for (int32_t i = 0; i < p->thread_default; ++i)
    start_worker(p);
  mx_lock_unlock(p->worker_lock);
  return 0;
}

void pool_stop(mx_cell* cell) {
  auto* p = static_cast<mx_thread_pool*>(cell->priv);
  if (!p)
    return;
  mx_pool_scheduler* s = &p->scheduler;
  if (!(p->flags & MX_POOL_SINGLE_THREAD)) {
    mx_pool_worker* all[kMxPoolMaxThreads * 2];
    int n = 0;
    mx_lock_lock(p->worker_lock);
    for (mx_dlist* list : {&p->idle, &p->busy}) {
      while (mx_dlist* link = mx_dlist_pop_front(list)) {
        mx_pool_worker* w = worker_of(link);
        w->flags |= MX_WORKER_EXITING;
        if (w->flags & MX_WORKER_IDLE) {
          w->flags &= static_cast<uint8_t>(~MX_WORKER_IDLE);
          --p->idle_count;
        }
        if (n < static_cast<int>(sizeof all / sizeof all[0]))
          all[n++] = w;
      }
    }
    p->timer_worker = nullptr;
    mx_lock_unlock(p->worker_lock);
    for (int i = 0; i < n; ++i) {
      mx_thread_request_stop(all[i]->thread);
      mx_mutex_signal(all[i]->mutex, false);
      mx_thread_join(all[i]->thread);
      mx_time_unwatch(all[i]->mutex);
      mx_thread_free(all[i]->thread);
      mx_mutex_free(all[i]->mutex);
      mx_mem_free(all[i]);
    }
    mx_lock_lock(p->worker_lock);
    p->workers = 0;
    mx_lock_unlock(p->worker_lock);
  }
  if (s->thread) {
    mx_thread_request_stop(s->thread);
    mx_mutex_signal(s->mutex, false);
    mx_thread_join(s->thread);
    mx_time_unwatch(s->mutex);
    mx_thread_free(s->thread);
    s->thread = nullptr;
  }
  if (s->mutex) {
    mx_mutex_lock(s->mutex);
    empty_tree(p);
    mx_mutex_unlock(s->mutex);
  }
}

void pool_cycle_once(mx_cell* cell) {
  auto* pool = static_cast<mx_thread_pool*>(cell->priv);
  if (!pool)
    return;
  uint32_t self = mx_thread_id();
  for (;;) {
    mx_lock_lock(pool->task_lock);
    mx_dlist* link = mx_dlist_pop_front(&pool->ready);
    mx_lock_unlock(pool->task_lock);
    if (!link)
      break;
    mx_pool_task* t = task_of_ready(link);
    mx_mutex_lock(t->mutex);
    t->pass_thread = self;
    while (!t->cancelled && t->done) {
      mx_pool_job* job = t->done;
      t->done = job->next;
      mx_mutex_unlock(t->mutex);
      mx_call_run(1, job->completion);
      job->next = nullptr;
      free_jobs(job);
      mx_mutex_lock(t->mutex);
    }
    bool cancelled = t->cancelled;
    mx_mutex_unlock(t->mutex);
    if (!cancelled && t->run)
      t->run(pool, t);
    mx_mutex_lock(t->mutex);
    t->running = 0;
    t->pass_thread = 0;
    t->pool = nullptr;
    bool again = !t->cancelled && (t->rerun || t->jobs || t->incoming);
    if (again)
      t->rerun = 0;
    int32_t delay = t->requested_delay;
    t->requested_delay = -1;
    if (t->waiting) {
      t->waiting = 0;
      mx_mutex_signal(t->mutex, true);
    }
    mx_mutex_unlock(t->mutex);
    if (again)
      schedule("thread_pool_cycle_once", __LINE__, pool, t, delay, false);
    mx_pool_task_release(t);  // the ready list's reference
  }
}

void pool_destroy(mx_cell* cell) {
  auto* p = static_cast<mx_thread_pool*>(cell->priv);
  if (!p)
    return;
  if (cell->started) {
    __atomic_store_n(&cell->started, static_cast<uint8_t>(0), __ATOMIC_RELEASE);
    pool_stop(cell);
  }
  mx_pool_scheduler* s = &p->scheduler;
  if (s->mutex) {
    mx_mutex_lock(s->mutex);
    empty_tree(p);
    mx_mutex_unlock(s->mutex);
  }
  mx_tree_free(s->tree);
  mx_mutex_free(s->mutex);
  for (;;) {
    mx_lock_lock(p->task_lock);
    mx_dlist* link = mx_dlist_pop_front(&p->ready);
    mx_lock_unlock(p->task_lock);
    if (!link)
      break;
    mx_pool_task* t = task_of_ready(link);
    mx_mutex_lock(t->mutex);
    t->running = 0;
    t->pool = nullptr;
    mx_mutex_unlock(t->mutex);
    mx_pool_task_release(t);
  }
  mx_lock_free(p->worker_lock);
  mx_lock_free(p->task_lock);
  mx_mem_free(p);
  cell->priv = nullptr;
}

}  // namespace

namespace {

// Under the task mutex. A worker takes tasks off the tree holding only the scheduler mutex, so
// `in_tree` is read again under it: the tree's reference is given back by whoever removed it,
// once. Returns true when the caller now owes that release.
bool take_from_tree(mx_thread_pool* pool, mx_pool_task* t) {
  mx_pool_scheduler* s = &pool->scheduler;
  if (!s->mutex)
    return false;
  mx_mutex_lock(s->mutex);
  bool taken = t->in_tree != 0;
  if (taken) {
    mx_tree_remove(s->tree, t);
    t->in_tree = 0;
  }
  mx_mutex_unlock(s->mutex);
  return taken;
}

}  // namespace

const mx_cell_class mx_thread_pool_class = {
    "thread-pool", pool_new, pool_destroy, pool_setup, pool_start, pool_cycle_once, pool_stop};

mx_pool_task* mx_pool_task_new(int32_t private_size, const char* name, mx_pool_run_fn run) {
  size_t extra = private_size > 0 ? static_cast<size_t>(private_size) : 0;
  auto* t = static_cast<mx_pool_task*>(mx_mem_alloc(sizeof(mx_pool_task) + extra));
  if (!t)
    return nullptr;
  t->references.store(1);
  mx_dlist_init(&t->ready_link);
  t->id = g_task_ids.fetch_add(1);
  t->name = mx_strdup(name ? name : "");
  t->mutex = mx_mutex_new(t->name);
  if (!t->name || !t->mutex) {
    free(t->name);
    mx_mutex_free(t->mutex);
    mx_mem_free(t);
    return nullptr;
  }
  if (extra)
    t->data = reinterpret_cast<char*>(t) + sizeof(mx_pool_task);
  t->run = run;
  t->due = -1;
  t->requested_delay = -1;
  return t;
}

mx_pool_task* mx_pool_task_ref(mx_pool_task* t) {
  if (t)
    t->references.fetch_add(1);
  return t;
}

void mx_pool_task_release(mx_pool_task* t) {
  if (!t || t->references.fetch_sub(1) != 1)
    return;
  free_jobs(t->jobs);
  free_jobs(t->incoming);
  free_jobs(t->done);
  mx_mutex_free(t->mutex);
  free(t->name);
  mx_mem_free(t);
}

void mx_pool_task_reset(mx_pool_task* t) {
  if (!t)
    return;
  mx_mutex_lock(t->mutex);
  free_jobs(t->jobs);
  free_jobs(t->incoming);
  free_jobs(t->done);
  t->jobs = t->incoming = t->done = nullptr;
  t->due = -1;
  t->requested_delay = -1;
  t->taken = t->waiting = t->rerun = t->cancelled = t->running = t->finished = 0;
  bool dropped = t->pool && take_from_tree(t->pool, t);
  mx_mutex_unlock(t->mutex);
  if (dropped)
    mx_pool_task_release(t);
}

int32_t mx_pool_task_schedule(const char* caller,
                              int32_t line,
                              mx_thread_pool* pool,
                              mx_pool_task* task,
                              int32_t delay_ms) {
  if (!pool || !task || delay_ms < 0)
    return MX_EFAIL;
  return schedule(caller, line, pool, task, delay_ms, false);
}

namespace {

mx_pool_job* make_job(const char* caller,
                      int32_t line,
                      mx_call* call,
                      mx_call* completion,
                      int64_t due) {
  auto* job = static_cast<mx_pool_job*>(mx_mem_alloc(sizeof(mx_pool_job)));
  if (!job)
    return nullptr;
  job->call = call;
  job->completion = completion;
  job->due = due;
  job->caller = caller;
  job->line = line;
  return job;
}

}  // namespace

int32_t mx_pool_task_post(const char* caller,
                          int32_t line,
                          mx_pool_task* task,
                          mx_call* call,
                          mx_call* completion) {
  if (!task || (!call && !completion))
    return MX_EFAIL;
  mx_pool_job* job = make_job(caller, line, call, completion, mx_time_now_us());
  if (!job)
    return MX_EFAIL;
  mx_mutex_lock(task->mutex);
  insert_job(&task->incoming, job);
  mx_mutex_unlock(task->mutex);
  return 0;
}

int32_t mx_pool_task_post_delayed(const char* caller,
                                  int32_t line,
                                  mx_thread_pool* pool,
                                  mx_pool_task* task,
                                  mx_call* call,
                                  mx_call* completion,
                                  int32_t delay_ms) {
  if (!task || (!call && !completion) || !pool_started(pool))
    return MX_EFAIL;
  int64_t due = mx_time_now_us() + static_cast<int64_t>(delay_ms > 0 ? delay_ms : 0) * 1000;
  mx_pool_job* job = make_job(caller, line, call, completion, due);
  if (!job)
    return MX_EFAIL;
  mx_mutex_lock(task->mutex);
  insert_job(&task->incoming, job);
  mx_mutex_unlock(task->mutex);
  return schedule(caller, line, pool, task, -1, false);
}

int32_t mx_pool_task_run_sync(const char* caller,
                              int32_t line,
                              mx_thread_pool* pool,
                              mx_pool_task* task) {
  if (!pool || !task)
    return MX_EFAIL;
  return schedule(caller, line, pool, task, 0, true) == 0 ? MX_OK : MX_EINVAL;
}

void mx_pool_task_cancel(const char* caller, int32_t line, mx_pool_task* t, bool wait) {
  (void)caller;
  (void)line;
  if (!t)
    return;
  mx_mutex_lock(t->mutex);
  mx_thread_pool* pool = t->pool;
  // Cancelled whether or not it sits on a pool: an idle task stays cancelled until its reset
  // or a synchronous schedule.
  t->taken = 0;
  t->rerun = 0;
  t->cancelled = 1;
  t->due = -1;
  t->requested_delay = -1;
  free_jobs(t->jobs);
  free_jobs(t->incoming);
  free_jobs(t->done);
  t->jobs = t->incoming = t->done = nullptr;
  int drop = 0;
  if (pool) {
    if (take_from_tree(pool, t))
      ++drop;
    mx_lock_lock(pool->task_lock);
    if (t->ready_link.next != &t->ready_link) {
      mx_dlist_remove(&t->ready_link);
      // Waiting for the core-side pass: none runs now, and none will.
      if (!t->pass_thread)
        t->running = 0;
      ++drop;
    }
    mx_lock_unlock(pool->task_lock);
  }
  t->pool = nullptr;
  // Never wait for a pass on this very thread (a completion or run function that stops its
  // own cell): it cannot end while we wait.
  if (wait && t->running && t->pass_thread && t->pass_thread != mx_thread_id()) {
    t->waiting = 1;
    while (t->waiting)
      mx_mutex_wait(t->mutex, -1, true);
    t->cancelled = 0;
  }
  mx_mutex_unlock(t->mutex);
  while (drop-- > 0)
    mx_pool_task_release(t);
}
