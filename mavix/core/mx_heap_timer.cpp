#include "core/mx_heap_timer.h"

#include <cstdlib>

#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_mutex.h"
#include "base/mx_thread.h"
#include "base/mx_time.h"
#include "mavix/src/mavix_types.h"

namespace {

constexpr int32_t kFreeLimit = 16;

bool due_first(const void* a, const void* b) {
  // True when b must come before a.
  return static_cast<const mx_heap_timer_node*>(b)->due <
         static_cast<const mx_heap_timer_node*>(a)->due;
}

void heap_timer_place(mx_heap* h, uint32_t i, void* item) {
  h->items[i] = item;
  static_cast<mx_heap_timer_node*>(item)->heap_index = static_cast<int32_t>(i);
}

// Takes the node at `i` out of the heap (the heap itself only pops its top).
void heap_remove(mx_heap* h, uint32_t i) {
  auto* gone = static_cast<mx_heap_timer_node*>(h->items[i]);
  void* last = h->items[--h->count];
  gone->heap_index = -1;
  if (i == h->count)
    return;
  while (i > 0) {
    uint32_t parent = (i - 1) / 2;
    if (!h->order(h->items[parent], last))
      break;
    heap_timer_place(h, i, h->items[parent]);
    i = parent;
  }
  for (;;) {
    uint32_t l = 2 * i + 1, r = 2 * i + 2;
    if (l >= h->count)
      break;
    uint32_t child = (r >= h->count || h->order(h->items[r], h->items[l])) ? l : r;
    if (!h->order(last, h->items[child]))
      break;
    heap_timer_place(h, i, h->items[child]);
    i = child;
  }
  heap_timer_place(h, i, last);
}

void destroy_node(mx_heap_timer_node* n) {
  mx_lock_free(n->lock);
  mx_mem_free(n);
}

// The last reference is gone: back to the free list, or freed.
void recycle(mx_heap_timer* t, mx_heap_timer_node* n) {
  if (t && n->recycle) {
    mx_lock_lock(t->free_lock);
    if (t->free_count <= t->free_limit) {
      mx_dlist_push_back(&t->free_list, &n->free_link);
      ++t->free_count;
      mx_lock_unlock(t->free_lock);
      return;
    }
    mx_lock_unlock(t->free_lock);
  }
  destroy_node(n);
}

void unref(mx_heap_timer* t, mx_heap_timer_node* n) {
  if (n->references.fetch_sub(1) == 1)
    recycle(t, n);
}

void heap_timer_proc(mx_thread* thread, void* user) {
  auto* t = static_cast<mx_heap_timer*>(user);
  int64_t wait_ms = -1;
  int64_t due = -1;
  mx_mutex_lock(t->mutex);
  for (;;) {
    t->busy = 0;
    int r = mx_time_wait(t->mutex, wait_ms, due, true);
    if (r != 0 && r != MX_ETIMEDOUT) {
      MX_LOGE("timer_proc wait error!!!");
      break;
    }
    if (mx_thread_should_stop(thread))
      break;
    t->busy = 1;
    bool stop = false;
    for (;;) {
      auto* n = static_cast<mx_heap_timer_node*>(mx_heap_top(&t->heap));
      if (!n) {
        wait_ms = -1;
        due = -1;
        break;
      }
      int64_t now = mx_time_now_us();
      if (now < n->due) {
        wait_ms = (n->due - now) / 1000 + 1;
        due = n->due;
        break;
      }
      mx_heap_pop(&t->heap);
      n->firing = 1;
      mx_mutex_unlock(t->mutex);

      mx_lock_lock(n->lock);
      if (!n->cancelled && n->callback)
        n->callback(t->owner, n);
      n->fired = 1;
      mx_lock_unlock(n->lock);

      mx_mutex_lock(t->mutex);
      n->firing = 0;
      // Scheduled again from its own callback: the heap keeps the reference.
      bool requeued = n->heap_index >= 0;
      mx_mutex_unlock(t->mutex);
      if (!requeued)
        unref(t, n);
      if (mx_thread_should_stop(thread)) {
        stop = true;
        break;
      }
      mx_mutex_lock(t->mutex);
    }
    if (stop)
      return;
  }
  mx_mutex_unlock(t->mutex);
}

}  // namespace

mx_heap_timer* mx_heap_timer_new(void* owner) {
  auto* t = static_cast<mx_heap_timer*>(mx_mem_alloc(sizeof(mx_heap_timer)));
  if (!t)
    return nullptr;
  t->mutex = mx_mutex_new("heap-timer");
  t->thread = mx_thread_new("heap-timer-thread", t);
  t->free_lock = mx_lock_new("heap-timer-free");
  if (!t->mutex || !t->thread || !t->free_lock) {
    mx_mutex_free(t->mutex);
    mx_thread_free(t->thread);
    mx_lock_free(t->free_lock);
    mx_mem_free(t);
    return nullptr;
  }
  mx_heap_init(&t->heap, due_first, nullptr);
  t->owner = owner;
  mx_dlist_init(&t->free_list);
  t->free_limit = kFreeLimit;
  t->references.store(1);
  return t;
}

int32_t mx_heap_timer_start(mx_heap_timer* t) {
  if (!t)
    return MX_ENULL;
  mx_time_watch(t->mutex);
  int32_t rc = mx_thread_start(t->thread, heap_timer_proc);
  if (rc != 0)
    mx_time_unwatch(t->mutex);
  else  // the streams' coding work runs here (the codec schedulers)
    mx_thread_set_priority(t->thread, mx_thread_max_priority());
  return rc;
}

void mx_heap_timer_stop(mx_heap_timer* t) {
  if (!t)
    return;
  mx_thread_request_stop(t->thread);
  mx_mutex_signal(t->mutex, false);
  mx_thread_join(t->thread);
  mx_time_unwatch(t->mutex);
}

void mx_heap_timer_release(mx_heap_timer* t) {
  if (!t || t->references.fetch_sub(1) != 1)
    return;
  mx_heap_timer_stop(t);
  mx_thread_free(t->thread);
  // Nodes still waiting are dropped without their callbacks; one a caller still holds stays
  // until that caller lets it go, without the timer.
  while (auto* n = static_cast<mx_heap_timer_node*>(mx_heap_pop(&t->heap))) {
    if (n->references.fetch_sub(1) == 1)
      destroy_node(n);
  }
  mx_heap_dispose(&t->heap);
  while (mx_dlist* link = mx_dlist_pop_front(&t->free_list)) {
    destroy_node(reinterpret_cast<mx_heap_timer_node*>(reinterpret_cast<char*>(link) -
                                                       offsetof(mx_heap_timer_node, free_link)));
  }
  mx_mutex_free(t->mutex);
  mx_lock_free(t->free_lock);
  mx_mem_free(t);
}

mx_heap_timer_node* mx_heap_timer_node_new(mx_heap_timer* t,
                                           mx_heap_timer_callback callback,
                                           void* context) {
  if (!t)
    return nullptr;
  mx_heap_timer_node* n = nullptr;
  mx_lock_lock(t->free_lock);
  if (mx_dlist* link = mx_dlist_pop_front(&t->free_list)) {
    n = reinterpret_cast<mx_heap_timer_node*>(reinterpret_cast<char*>(link) -
                                              offsetof(mx_heap_timer_node, free_link));
    --t->free_count;
  }
  mx_lock_unlock(t->free_lock);
  if (!n) {
    n = static_cast<mx_heap_timer_node*>(mx_mem_alloc(sizeof(mx_heap_timer_node)));
    if (!n)
      return nullptr;
    mx_dlist_init(&n->free_link);
  }
  n->heap_index = -1;
  n->due = 0;
  n->context = context;
  n->callback = callback;
  n->cancelled = 0;
  n->fired = 0;
  n->recycle = 1;
  n->firing = 0;
  n->creator_ref = 1;
  n->references.store(1);
  if (!n->lock)
    n->lock = mx_lock_new("node-lock");
  if (!n->lock) {
    mx_mem_free(n);
    return nullptr;
  }
  return n;
}

void mx_heap_timer_node_free(mx_heap_timer* t, mx_heap_timer_node** node) {
  if (!node || !*node)
    return;
  mx_heap_timer_node* n = *node;
  *node = nullptr;
  n->creator_ref = 0;
  if (n->references.fetch_sub(1) == 1) {
    if (t) {
      mx_lock_lock(t->free_lock);
      mx_dlist_remove(&n->free_link);
      mx_lock_unlock(t->free_lock);
    }
    destroy_node(n);
  }
}

int32_t mx_heap_timer_schedule(mx_heap_timer* t, mx_heap_timer_node* n, int64_t delay_ms) {
  if (!t || !n)
    return MX_ENULL;
  mx_mutex_lock(t->mutex);
  n->due = mx_time_now_us() + delay_ms * 1000;
  n->fired = 0;
  bool adopt = false;
  if (n->heap_index >= 0) {
    heap_remove(&t->heap, static_cast<uint32_t>(n->heap_index));  // moved: keeps its reference
  } else if (!n->firing) {
    // Idle: the first schedule takes over the creator's reference, a later one takes its own.
    adopt = n->creator_ref;
    n->creator_ref = 0;
    if (!adopt)
      n->references.fetch_add(1);
  }
  int rc = mx_heap_push(&t->heap, n);
  if (rc != 0) {
    if (!adopt && !n->firing)
      n->references.fetch_sub(1);
    if (adopt)
      n->creator_ref = 1;
  } else if (!t->busy) {
    mx_mutex_signal(t->mutex, true);
  }
  mx_mutex_unlock(t->mutex);
  return rc;
}

mx_heap_timer_node* mx_heap_timer_node_ref(mx_heap_timer_node* n) {
  if (n)
    n->references.fetch_add(1);
  return n;
}

void mx_heap_timer_node_release(mx_heap_timer* t, mx_heap_timer_node* n) {
  if (n)
    unref(t, n);
}

int32_t mx_heap_timer_node_cancel(mx_heap_timer* t, mx_heap_timer_node* n) {
  if (!t || !n)
    return MX_ENULL;
  bool removed = false;
  mx_mutex_lock(t->mutex);
  if (n->heap_index >= 0) {
    heap_remove(&t->heap, static_cast<uint32_t>(n->heap_index));
    removed = true;
  }
  mx_mutex_unlock(t->mutex);
  // Under the node's lock the callback either ran already or sees the flag.
  mx_lock_lock(n->lock);
  bool ran = n->fired && !removed;
  n->cancelled = 1;
  mx_lock_unlock(n->lock);
  if (removed)
    unref(t, n);  // the heap's reference
  unref(t, n);    // the caller's
  return ran ? -1 : 0;
}
