#include "base/mx_lock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"

namespace {

// A thread's identity is the address of a word of its own.
struct alignas(8) thread_mark {
  uint8_t unused;
};
thread_local thread_mark t_mark;
thread_local int64_t t_held;  // holds of any lock by this thread, each recursion counted

// Threads waiting in mx_lock_lock_unless_ring, each with the lock it wants.
struct ring_waiter {
  uintptr_t thread;
  mx_lock* wanted;
  ring_waiter* next;
};

std::mutex g_ring_mutex;
std::condition_variable g_ring_cv;
ring_waiter* g_ring_waiters;        // guarded by g_ring_mutex
std::atomic<int32_t> g_ring_count;  // how many wait: an unlock wakes them only then

void took(mx_lock* l) {
  if (__atomic_add_fetch(&l->ref, 1, __ATOMIC_RELAXED) == 1)
    __atomic_store_n(&l->owner, mx_lock_thread_id(), __ATOMIC_RELAXED);
  ++t_held;
}

// Under g_ring_mutex: does the chain holder of `wanted`, the lock that holder waits for, its
// holder... come back to this thread? A waiter's holds do not change while it waits, and it
// published them before it took g_ring_mutex, so what is read here is what it holds.
bool closes_ring(mx_lock* wanted) {
  const uintptr_t self = mx_lock_thread_id();
  for (int hop = 0; hop < 1024 && wanted; ++hop) {
    uintptr_t holder = __atomic_load_n(&wanted->owner, __ATOMIC_RELAXED);
    if (holder == 0)
      return false;
    if (holder == self)
      return true;
    ring_waiter* w = g_ring_waiters;
    while (w && w->thread != holder)
      w = w->next;
    if (!w)
      return false;  // the holder is not waiting here: it can go on
    wanted = w->wanted;
  }
  return false;
}

}  // namespace

uintptr_t mx_lock_thread_id() {
  return reinterpret_cast<uintptr_t>(&t_mark);
}

mx_lock* mx_lock_new(const char* name) {
  mx_lock* l = static_cast<mx_lock*>(mx_mem_alloc(sizeof(mx_lock)));
  if (!l)
    return nullptr;
  if (uv_mutex_init_recursive(&l->mutex) != 0) {
    mx_mem_free(l);
    return nullptr;
  }
  l->name = mx_strdup(name);
  return l;
}

void mx_lock_lock(mx_lock* l) {
  uv_mutex_lock(&l->mutex);
  took(l);
}

void mx_lock_unlock(mx_lock* l) {
  --t_held;
  if (__atomic_load_n(&l->ref, __ATOMIC_RELAXED) == 1)
    __atomic_store_n(&l->owner, uintptr_t{0}, __ATOMIC_RELAXED);
  __atomic_sub_fetch(&l->ref, 1, __ATOMIC_RELAXED);
  uv_mutex_unlock(&l->mutex);
  // Pairs with the waiter's count-then-try: either it sees the lock free or this sees it waits.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_ring_count.load(std::memory_order_relaxed) > 0) {
    std::lock_guard<std::mutex> guard(g_ring_mutex);
    g_ring_cv.notify_all();
  }
}

bool mx_lock_lock_unless_ring(mx_lock* l) {
  if (uv_mutex_trylock(&l->mutex) == 0) {
    took(l);
    return true;
  }
  if (t_held == 0) {  // holding nothing, this thread cannot be part of a ring
    mx_lock_lock(l);
    return true;
  }
  std::unique_lock<std::mutex> guard(g_ring_mutex);
  ring_waiter self{mx_lock_thread_id(), l, g_ring_waiters};
  g_ring_waiters = &self;
  g_ring_count.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  bool taken = false;
  for (;;) {
    if (uv_mutex_trylock(&l->mutex) == 0) {
      took(l);
      taken = true;
      break;
    }
    if (closes_ring(l))
      break;
    // Woken by every unlock while anyone waits here; the bound only backs that up.
    g_ring_cv.wait_for(guard, std::chrono::milliseconds(100));
  }
  ring_waiter** at = &g_ring_waiters;
  while (*at != &self)
    at = &(*at)->next;
  *at = self.next;
  g_ring_count.fetch_sub(1, std::memory_order_relaxed);
  return taken;
}

void mx_lock_free(mx_lock* l) {
  if (!l)
    return;
  if (__atomic_load_n(&l->ref, __ATOMIC_RELAXED) != 0)
    mx_log_print("base/mx_lock.cpp", 45, 1, 1, "check failed: (l->ref) == (0). ");
  uv_mutex_destroy(&l->mutex);
  free(l->name);
  mx_mem_free(l);
}

mx_rwlock* mx_rwlock_new(const char* name) {
  mx_rwlock* l = static_cast<mx_rwlock*>(mx_mem_alloc(sizeof(mx_rwlock)));
  if (!l)
    return nullptr;
  if (uv_rwlock_init(&l->lock) != 0) {
    mx_mem_free(l);
    return nullptr;
  }
  l->name = mx_strdup(name);
  return l;
}

void mx_rwlock_free(mx_rwlock* l) {
  if (!l)
    return;
  uv_rwlock_destroy(&l->lock);
  free(l->name);
  mx_mem_free(l);
}

void mx_rwlock_rdlock(mx_rwlock* l) {
  uv_rwlock_rdlock(&l->lock);
}
void mx_rwlock_rdunlock(mx_rwlock* l) {
  uv_rwlock_rdunlock(&l->lock);
}
void mx_rwlock_wrlock(mx_rwlock* l) {
  uv_rwlock_wrlock(&l->lock);
}
void mx_rwlock_wrunlock(mx_rwlock* l) {
  uv_rwlock_wrunlock(&l->lock);
}
