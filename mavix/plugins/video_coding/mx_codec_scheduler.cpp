#include "plugins/video_coding/mx_codec_scheduler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mx_mutex.h"
#include "core/mx_heap_timer.h"
#include "mavix/src/mavix_types.h"

namespace {

std::atomic<int32_t> g_scheduler_counter{0};

mx_codec_task* task_of(mx_dlist* link) {
  return reinterpret_cast<mx_codec_task*>(reinterpret_cast<char*>(link) -
                                          offsetof(mx_codec_task, link));
}

void scheduler_recycle(mx_codec_scheduler* s, mx_codec_task* t) {
  memset(t, 0, sizeof *t);
  mx_dlist_push_back(&s->free_records, &t->link);
  ++s->free_count;
}

void uncount(mx_codec_scheduler* s, int32_t priority, const mx_codec_task* t) {
  --s->queue_counts[priority];
  --s->kind_counts[t->kind];
}

void scheduler_drain(void* /*owner*/, mx_heap_timer_node* node) {
  auto* s = static_cast<mx_codec_scheduler*>(node->context);
  for (;;) {
    mx_mutex_lock(s->mutex);
    if (s->stopped) {
      s->running = 0;
      mx_mutex_unlock(s->mutex);
      return;
    }
    mx_codec_task* t = nullptr;
    int32_t priority = 0;
    for (; priority < 3; ++priority) {
      if (mx_dlist* link = mx_dlist_pop_front(&s->queues[priority])) {
        t = task_of(link);
        break;
      }
    }
    if (!t) {
      s->running = 0;
      mx_mutex_unlock(s->mutex);
      return;
    }
    uncount(s, priority, t);
    s->running = 1;
    mx_codec_task task = *t;
    scheduler_recycle(s, t);
    mx_mutex_unlock(s->mutex);
    if (task.run)
      task.run(s->owner, task.data);
    if (task.release)
      task.release(task.data);
  }
}

int32_t request_drain(mx_codec_scheduler* s) {
  mx_heap_timer_node* node = mx_heap_timer_node_new(s->timer, scheduler_drain, s);
  if (!node)
    return MX_ENOMEM;
  int32_t rc = mx_heap_timer_schedule(s->timer, node, 0);
  if (rc != 0)
    mx_heap_timer_node_free(s->timer, &node);
  return rc;
}

int32_t push(mx_codec_scheduler* s,
             void* data,
             mx_codec_task_run run,
             mx_codec_task_release release,
             int32_t priority,
             int32_t kind,
             bool locked,
             bool front) {
  if (!s)
    return MX_ENULL;
  if (s->stopped)
    return MX_ECODEC_CLOSED;
  if (priority < 0 || priority > 2 || kind < 0 || kind > 4)
    return MX_EPARAM;
  if (!locked)
    mx_mutex_lock(s->mutex);
  mx_codec_task* t = nullptr;
  if (mx_dlist* link = mx_dlist_pop_front(&s->free_records)) {
    t = task_of(link);
    --s->free_count;
  } else {
    t = static_cast<mx_codec_task*>(calloc(1, sizeof(mx_codec_task)));
  }
  int32_t rc = 0;
  if (!t) {
    rc = MX_ENOMEM;
  } else {
    t->data = data;
    t->run = run;
    t->release = release;
    t->kind = kind;
    if (front)
      mx_dlist_push_front(&s->queues[priority], &t->link);
    else
      mx_dlist_push_back(&s->queues[priority], &t->link);
    ++s->queue_counts[priority];
    ++s->kind_counts[kind];
    if (!s->armed || !s->running) {
      s->armed = 1;
      rc = request_drain(s);
      if (rc != 0) {
        // The caller keeps its data: take the task back without releasing it.
        s->armed = 0;
        mx_dlist_remove(&t->link);
        uncount(s, priority, t);
        scheduler_recycle(s, t);
      }
    }
  }
  if (!locked)
    mx_mutex_unlock(s->mutex);
  return rc;
}

void free_records(mx_codec_scheduler* s) {
  while (mx_dlist* link = mx_dlist_pop_front(&s->free_records))
    free(task_of(link));
  s->free_count = 0;
}

}  // namespace

mx_codec_scheduler* mx_codec_scheduler_new(void* owner) {
  auto* s = static_cast<mx_codec_scheduler*>(calloc(1, sizeof(mx_codec_scheduler)));
  if (!s)
    return nullptr;
  char name[40];
  snprintf(name, sizeof name, "codec-scheduler-%d", g_scheduler_counter.fetch_add(1));
  s->name = strdup(name);
  s->timer = mx_heap_timer_new(s);
  s->mutex = mx_mutex_new("codec-scheduler");
  s->owner = owner;
  for (mx_dlist& q : s->queues)
    mx_dlist_init(&q);
  mx_dlist_init(&s->free_records);
  mx_dlist_init(&s->delayed);
  if (!s->name || !s->timer || !s->mutex) {
    free(s->name);
    mx_heap_timer_release(s->timer);
    mx_mutex_free(s->mutex);
    free(s);
    return nullptr;
  }
  return s;
}

int32_t mx_codec_scheduler_start(mx_codec_scheduler* s) {
  if (!s)
    return MX_ENULL;
  s->stopped = 0;
  return mx_heap_timer_start(s->timer);
}

void mx_codec_scheduler_stop(mx_codec_scheduler* s) {
  if (!s)
    return;
  mx_mutex_lock(s->mutex);
  bool first = !s->stopped;
  s->stopped = 1;
  mx_mutex_unlock(s->mutex);
  if (first)
    mx_heap_timer_stop(s->timer);
  mx_mutex_lock(s->mutex);
  for (mx_dlist& q : s->queues) {
    while (mx_dlist* link = mx_dlist_pop_front(&q)) {
      mx_codec_task* t = task_of(link);
      if (t->release)
        t->release(t->data);
      free(t);
    }
  }
  for (int32_t& c : s->queue_counts)
    c = 0;
  for (int k = 0; k < 4; ++k)
    s->kind_counts[k] = 0;
  mx_mutex_unlock(s->mutex);
}

void mx_codec_scheduler_free(mx_codec_scheduler* s) {
  if (!s)
    return;
  mx_codec_scheduler_stop(s);
  free_records(s);
  mx_heap_timer_release(s->timer);
  // Delayed calls whose time never came (the timer stopped first).
  while (mx_dlist* link = mx_dlist_pop_front(&s->delayed))
    free(link);
  mx_mutex_free(s->mutex);
  free(s->name);
  free(s);
}

int32_t mx_codec_scheduler_lock(mx_codec_scheduler* s) {
  if (!s || !s->mutex)
    return MX_ENULL;
  mx_mutex_lock(s->mutex);
  return 0;
}

int32_t mx_codec_scheduler_unlock(mx_codec_scheduler* s) {
  if (!s || !s->mutex)
    return MX_ENULL;
  mx_mutex_unlock(s->mutex);
  return 0;
}

int32_t mx_codec_scheduler_push(mx_codec_scheduler* s,
                                void* data,
                                mx_codec_task_run run,
                                mx_codec_task_release release,
                                int32_t priority,
                                int32_t kind,
                                bool locked) {
  return push(s, data, run, release, priority, kind, locked, false);
}

int32_t mx_codec_scheduler_push_front(mx_codec_scheduler* s,
                                      void* data,
                                      mx_codec_task_run run,
                                      mx_codec_task_release release,
                                      int32_t priority,
                                      int32_t kind,
                                      bool locked) {
  return push(s, data, run, release, priority, kind, locked, true);
}

int32_t mx_codec_scheduler_remove_if(mx_codec_scheduler* s,
                                     mx_codec_task_predicate predicate,
                                     int32_t priority,
                                     bool forward,
                                     bool locked,
                                     void* context) {
  if (!s || !predicate)
    return 0;
  if (s->stopped)
    return MX_ECODEC_CLOSED;
  if (priority < 0 || priority > 2)
    return MX_EPARAM;
  if (!locked)
    mx_mutex_lock(s->mutex);
  int32_t removed = 0;
  mx_dlist* head = &s->queues[priority];
  bool stop = false;
  for (mx_dlist* link = head->next; forward && !stop && link != head;) {
    mx_dlist* next = link->next;
    mx_codec_task* t = task_of(link);
    if (predicate(t, &stop, context)) {
      mx_dlist_remove(link);
      uncount(s, priority, t);
      if (t->release)
        t->release(t->data);
      scheduler_recycle(s, t);
      ++removed;
    }
    link = next;
  }
  if (!locked)
    mx_mutex_unlock(s->mutex);
  return removed;
}

namespace {

bool kind_matches(const mx_codec_task* t, bool* /*stop*/, void* context) {
  return t->kind == *static_cast<int32_t*>(context);
}

struct DelayedCall {
  mx_dlist link;  // first: the list link is the record
  mx_codec_scheduler* scheduler;
  void (*function)(mx_codec_scheduler* s, void* data);
  void* data;
};

void run_delayed(void* /*owner*/, mx_heap_timer_node* node) {
  auto* d = static_cast<DelayedCall*>(node->context);
  mx_mutex_lock(d->scheduler->mutex);
  mx_dlist_remove(&d->link);
  mx_mutex_unlock(d->scheduler->mutex);
  if (!d->scheduler->stopped)
    d->function(d->scheduler, d->data);
  free(d);
}

}  // namespace

int32_t mx_codec_scheduler_remove_kind(mx_codec_scheduler* s,
                                       int32_t priority,
                                       int32_t kind,
                                       bool locked) {
  if (!s)
    return 0;
  return mx_codec_scheduler_remove_if(s, kind_matches, priority, true, locked, &kind);
}

int32_t mx_codec_scheduler_post_delayed(mx_codec_scheduler* s,
                                        void (*function)(mx_codec_scheduler* s, void* data),
                                        void* data,
                                        int32_t delay_ms) {
  if (!s || !function)
    return MX_ENULL;
  if (s->stopped)
    return MX_ECODEC_CLOSED;
  auto* d = static_cast<DelayedCall*>(malloc(sizeof(DelayedCall)));
  if (!d)
    return MX_ENOMEM;
  *d = {{}, s, function, data};
  mx_mutex_lock(s->mutex);
  mx_dlist_push_back(&s->delayed, &d->link);
  mx_mutex_unlock(s->mutex);
  mx_heap_timer_node* node = mx_heap_timer_node_new(s->timer, run_delayed, d);
  int32_t rc = node ? mx_heap_timer_schedule(s->timer, node, delay_ms) : MX_ENOMEM;
  if (rc != 0) {
    if (node)
      mx_heap_timer_node_free(s->timer, &node);
    mx_mutex_lock(s->mutex);
    mx_dlist_remove(&d->link);
    mx_mutex_unlock(s->mutex);
    free(d);
  }
  return rc;
}

int32_t mx_codec_scheduler_kind_count(mx_codec_scheduler* s, int32_t kind, bool locked) {
  if (!s || kind < 0 || kind > 3)
    return 0;
  if (!locked)
    mx_mutex_lock(s->mutex);
  int32_t n = s->kind_counts[kind];
  if (!locked)
    mx_mutex_unlock(s->mutex);
  return n;
}

int32_t mx_codec_scheduler_pending(mx_codec_scheduler* s, bool locked) {
  if (!s)
    return 0;
  if (!locked)
    mx_mutex_lock(s->mutex);
  int32_t n = s->queue_counts[0] + s->queue_counts[1] + s->queue_counts[2];
  if (!locked)
    mx_mutex_unlock(s->mutex);
  return n;
}
