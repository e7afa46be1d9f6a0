#include "base/mx_signal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/mx_array.h"
#include "base/mx_list.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "mavix/src/mavix_types.h"

namespace {

void lock(mx_signal* s) {
  if (s->lock)
    mx_lock_lock(s->lock);
}

void unlock(mx_signal* s) {
  if (s->lock)
    mx_lock_unlock(s->lock);
}

void free_slots(mx_signal* s) {
  mx_signal_slot* slot = s->slots;
  while (slot) {
    mx_signal_slot* next = slot->next;
    mx_mem_free(slot);
    slot = next;
  }
  s->slots = nullptr;
}

void free_links(mx_signal* s) {
  if (s->links_are_list)
    mx_slist_free(static_cast<mx_slist*>(s->links));
  s->links = nullptr;
}

void release_entries(mx_signal* s, mx_array* a) {
  if (!a)
    return;
  if (s->release) {
    for (uint32_t i = 0; i < a->count; ++i)
      s->release(*static_cast<void**>(mx_array_at(a, i)));
  }
}

constexpr int64_t kBusyLogEveryMs = 5000;
const char kBusyLine[] = "signal(%s) busy, %u emission(s) dropped";
const char kRingLine[] =
    "signal(%s) held by a thread waiting for a lock this thread holds, %u emission(s) refused";

// An emission refused loses its data: say so, counted, now and then (and at the free for what
// was counted since the last line).
void note_drop(mx_signal* s, uint32_t* drops, int64_t* logged_ms, const char* line) {
  uint32_t count = __atomic_add_fetch(drops, 1, __ATOMIC_RELAXED);
  int64_t now = mx_time_now_ms();
  int64_t last = __atomic_load_n(logged_ms, __ATOMIC_RELAXED);
  if (last != 0 && now - last < kBusyLogEveryMs)
    return;
  if (!__atomic_compare_exchange_n(logged_ms, &last, now, false, __ATOMIC_RELAXED,
                                   __ATOMIC_RELAXED))
    return;
  count = __atomic_exchange_n(drops, 0, __ATOMIC_RELAXED);
  MX_LOGW(line, s->name, count ? count : 1);
}

void note_busy_drop(mx_signal* s) {
  note_drop(s, &s->busy_drops, &s->busy_logged_ms, kBusyLine);
}

// Completes a free: no emission runs and this thread does not hold the lock for one.
void destroy(mx_signal* s) {
  if (s->busy_drops)
    MX_LOGW(kBusyLine, s->name, s->busy_drops);
  if (s->ring_drops)
    MX_LOGW(kRingLine, s->name, s->ring_drops);
  mx_signal_flush_pending(s);
  if (s->mode & MX_SIGNAL_ARRAY) {
    mx_array_free(static_cast<mx_array*>(s->pending));
    mx_array_free(s->pending_back);
  }
  free_slots(s);
  free_links(s);
  if (s->owns_lock)
    mx_lock_free(s->lock);
  free(s->name);
  mx_mem_free(s);
}

// A free from another thread waits this long for the running emission before it leaves the
// free to that emission.
constexpr int kFreeWaitMs = 2000;

// Frees waiting for an emission on another thread to end; an ending emission wakes them.
std::mutex g_free_mutex;
std::condition_variable g_free_cv;
std::atomic<int32_t> g_free_waiters;

// Waits for the emission another thread runs on s to end: true when it did (the caller frees
// s), false when the free was left to it.
bool wait_for_emission(mx_signal* s) {
  std::unique_lock<std::mutex> guard(g_free_mutex);
  // Sequentially consistent with the ending emission's exchange and its look at the count:
  // either this sees the emission ended or the emission sees this waits.
  g_free_waiters.fetch_add(1, std::memory_order_seq_cst);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFreeWaitMs);
  bool ended = true;
  char name[64];
  snprintf(name, sizeof name, "%s", s->name);
  for (;;) {
    uintptr_t emitter = __atomic_load_n(&s->emitter, __ATOMIC_SEQ_CST);
    if (emitter == 0)
      break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // From here the emission may end and free s at any time.
      if (__atomic_compare_exchange_n(&s->emitter, &emitter, emitter | 1, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
        ended = false;
        break;
      }
      continue;
    }
    g_free_cv.wait_until(guard, deadline);
  }
  g_free_waiters.fetch_sub(1, std::memory_order_relaxed);
  guard.unlock();
  if (!ended)
    MX_LOGW(
        "signal(%s) still emitting on another thread after %d ms: freed when that emission ends",
        name, kFreeWaitMs);
  return ended;
}

bool free_requested(mx_signal* s) {
  return s->free_pending || (__atomic_load_n(&s->emitter, __ATOMIC_ACQUIRE) & 1);
}

// Ends this thread's emission of s: releases its hold of the lock, then (touching s no more
// unless it frees it) lets a waiting free go on, or completes a free asked for meanwhile.
// `self` is 0 for a signal without a lock, which one thread uses.
int32_t end_emission(mx_signal* s, uintptr_t self, int32_t rc) {
  bool freeing = s->free_pending;
  s->emitting = 0;
  if (!self) {
    if (freeing)
      destroy(s);
    return rc;
  }
  unlock(s);
  uintptr_t expected = self;
  if (!__atomic_compare_exchange_n(&s->emitter, &expected, uintptr_t{0}, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST) &&
      expected == (self | 1))
    freeing = true;  // a free from another thread was left to this emission
  if (freeing) {
    destroy(s);
    return rc;
  }
  if (g_free_waiters.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard<std::mutex> guard(g_free_mutex);
    g_free_cv.notify_all();
  }
  return rc;
}

}  // namespace

mx_signal* mx_signal_new(const char* name, void* owner) {
  mx_signal* s = static_cast<mx_signal*>(mx_mem_alloc(sizeof(mx_signal)));
  if (!s)
    return nullptr;
  s->name = mx_strdup(name ? name : "");
  if (!s->name) {
    mx_mem_free(s);
    return nullptr;
  }
  s->owner = owner;
  return s;
}

mx_signal* mx_signal_new_locked(const char* name, void* owner, mx_lock* l) {
  mx_signal* s = mx_signal_new(name, owner);
  if (!s)
    return nullptr;
  if (!l) {
    l = mx_lock_new(s->name);
    if (!l) {
      free(s->name);
      mx_mem_free(s);
      return nullptr;
    }
    s->owns_lock = 1;
  }
  s->lock = l;
  return s;
}

void mx_signal_free(mx_signal* s) {
  if (!s)
    return;
  // A signal without a lock is used from one thread: emitting, it is freed from its own slot.
  uintptr_t emitter = __atomic_load_n(&s->emitter, __ATOMIC_ACQUIRE);
  if (s->lock ? (emitter & ~uintptr_t{1}) == mx_lock_thread_id() : s->emitting) {
    // Called from inside its own emission on this thread: the emission completes the free
    // when the slot returns.
    s->free_pending = 1;
    return;
  }
  // Running on another thread: wait for it to end (holding no lock of the signal).
  if (emitter != 0 && !wait_for_emission(s))
    return;
  destroy(s);
}

const char* mx_signal_name(const mx_signal* s) {
  return s ? s->name : nullptr;
}

int32_t mx_signal_connect(mx_signal* s, mx_signal_fn function, void* context) {
  if (!s || !function)
    return MX_EINVAL;
  lock(s);
  mx_signal_slot** tail = &s->slots;
  for (mx_signal_slot* slot = s->slots; slot; slot = slot->next) {
    if (slot->function == function && slot->context == context) {
      unlock(s);
      return 0;
    }
    tail = &slot->next;
  }
  auto* slot = static_cast<mx_signal_slot*>(mx_mem_alloc(sizeof(mx_signal_slot)));
  if (!slot) {
    unlock(s);
    return MX_ENOMEM;
  }
  slot->function = function;
  slot->context = context;
  *tail = slot;
  if (s->slots != slot)
    s->slots_are_list = 1;
  unlock(s);
  return 0;
}

int32_t mx_signal_disconnect(mx_signal* s, mx_signal_fn function, void* context) {
  if (!s || !function)
    return MX_EINVAL;
  lock(s);
  for (mx_signal_slot** at = &s->slots; *at; at = &(*at)->next) {
    mx_signal_slot* slot = *at;
    if (slot->function == function && slot->context == context) {
      *at = slot->next;
      mx_mem_free(slot);
      break;
    }
  }
  unlock(s);
  return 0;
}

void mx_signal_disconnect_all(mx_signal* s) {
  if (!s)
    return;
  lock(s);
  free_slots(s);
  free_links(s);
  unlock(s);
}

int32_t mx_signal_link(mx_signal* s, mx_signal* other) {
  if (!s || !other || s == other)
    return MX_EFAIL;
  int32_t rc = 0;
  lock(s);
  if (s->links_are_list) {
    auto* list = static_cast<mx_slist*>(s->links);
    if (!mx_slist_find(list, other)) {
      mx_slist* grown = mx_slist_append(list, other);
      if (grown)
        s->links = grown;
      else
        rc = MX_ENOMEM;
    }
  } else if (!s->links) {
    s->links = other;
  } else if (s->links != other) {
    mx_slist* list = mx_slist_append(nullptr, s->links);
    mx_slist* grown = list ? mx_slist_append(list, other) : nullptr;
    if (grown) {
      s->links = grown;
      s->links_are_list = 1;
    } else {
      mx_slist_free(list);
      rc = MX_ENOMEM;
    }
  }
  unlock(s);
  return rc;
}

int32_t mx_signal_unlink(mx_signal* s, mx_signal* other) {
  if (!s || !other)
    return MX_EFAIL;
  lock(s);
  if (s->links_are_list) {
    for (mx_slist** at = reinterpret_cast<mx_slist**>(&s->links); *at; at = &(*at)->next) {
      if ((*at)->data == other) {
        mx_slist* node = *at;
        *at = node->next;
        node->next = nullptr;
        mx_slist_free(node);
        break;
      }
    }
  } else if (s->links == other) {
    s->links = nullptr;
  }
  unlock(s);
  return 0;
}

void mx_signal_swap(mx_signal* a, mx_signal* b) {
  if (!a || !b || a == b)
    return;
  lock(a);
  lock(b);
  std::swap(a->slots, b->slots);
  std::swap(a->slots_are_list, b->slots_are_list);
  std::swap(a->links, b->links);
  std::swap(a->links_are_list, b->links_are_list);
  unlock(b);
  unlock(a);
}

void mx_signal_block(mx_signal* s, bool blocked) {
  if (!s)
    return;
  lock(s);
  s->blocked = blocked ? 1 : 0;
  unlock(s);
}

bool mx_signal_is_idle(mx_signal* s) {
  if (!s)
    return true;
  lock(s);
  bool idle = s->blocked || (!s->slots && !s->links);
  unlock(s);
  return idle;
}

int32_t mx_signal_emit(mx_signal* s, void* data) {
  if (!s)
    return 0;
  // A lock held by a thread that waits for one this thread holds is not waited for: both would
  // wait for good.
  if (s->lock && !mx_lock_lock_unless_ring(s->lock)) {
    note_drop(s, &s->ring_drops, &s->ring_logged_ms, kRingLine);
    return MX_EFAIL;
  }
  if (s->blocked) {
    unlock(s);
    return 0;
  }
  if (s->emitting) {
    unlock(s);
    note_busy_drop(s);
    return MX_EFAIL;
  }
  s->emitting = 1;
  const uintptr_t self = s->lock ? mx_lock_thread_id() : 0;
  if (self)
    __atomic_store_n(&s->emitter, self, __ATOMIC_RELEASE);
  int32_t rc = 0;
  bool stopped = false;
  for (mx_signal_slot* slot = s->slots; slot;) {
    mx_signal_slot* next = slot->next;  // the slot may disconnect itself
    rc = slot->function(slot->context, data);
    if (free_requested(s))
      return end_emission(s, self, rc);
    if (rc != 0 && rc != MX_ENOHANDLER) {
      stopped = true;
      break;
    }
    slot = next;
  }
  if (!stopped) {
    rc = 0;
    if (s->links_are_list) {
      for (auto* node = static_cast<mx_slist*>(s->links); node; node = node->next) {
        mx_signal_emit(static_cast<mx_signal*>(node->data), data);
        if (free_requested(s))  // a linked signal's slot freed this one
          break;
      }
    } else if (s->links) {
      rc = mx_signal_emit(static_cast<mx_signal*>(s->links), data);
    }
  }
  return end_emission(s, self, rc);
}

void mx_signal_set_pending_list(mx_signal* s,
                                mx_signal_data_fn retain,
                                mx_signal_data_fn release,
                                bool list,
                                bool chain) {
  if (!s)
    return;
  s->retain = retain;
  s->release = release;
  if (s->mode & MX_SIGNAL_ARRAY)
    return;
  s->mode &= static_cast<uint8_t>(~(MX_SIGNAL_LIST | MX_SIGNAL_CHAIN));
  if (list)
    s->mode |= MX_SIGNAL_LIST;
  else if (chain)
    s->mode |= MX_SIGNAL_CHAIN;
}

int32_t mx_signal_set_pending_array(mx_signal* s,
                                    mx_signal_data_fn retain,
                                    mx_signal_data_fn release) {
  if (!s)
    return MX_EFAIL;
  // Whatever a list mode queued would be misread as an array.
  if (!(s->mode & MX_SIGNAL_ARRAY))
    mx_signal_flush_pending(s);
  s->retain = retain;
  s->release = release;
  s->mode &= static_cast<uint8_t>(~(MX_SIGNAL_LIST | MX_SIGNAL_CHAIN));
  s->mode |= MX_SIGNAL_ARRAY;
  if (!s->pending)
    s->pending = mx_array_new(8, 0);
  if (!s->pending_back)
    s->pending_back = mx_array_new(8, 0);
  if (!s->pending || !s->pending_back)
    return MX_EFAIL;
  s->mode |= MX_SIGNAL_ARRAYS_READY;
  return 0;
}

bool mx_signal_push_pending(mx_signal* s, void* data) {
  if (!s)
    return false;
  if (s->retain)
    s->retain(data);
  if (s->mode & MX_SIGNAL_ARRAY) {
    auto* front = static_cast<mx_array*>(s->pending);
    if (!front)
      return false;
    bool was_empty = front->count == 0;
    if (!mx_array_append(front, &data, 1)) {
      if (s->release)
        s->release(data);
      return false;
    }
    if (front->count > kMxSignalPendingCap) {
      MX_LOG(4, "signal(%s) too many pending data(%u), force drop.", s->name, front->count);
      for (uint32_t i = 0; i < kMxSignalPendingDrop; ++i) {
        if (s->release)
          s->release(*static_cast<void**>(mx_array_at(front, i)));
      }
      mx_array_remove_range(front, 0, kMxSignalPendingDrop);
    }
    return was_empty;
  }
  bool was_empty = s->pending == nullptr;
  if (s->mode & MX_SIGNAL_LIST) {
    mx_slist* grown = mx_slist_append(static_cast<mx_slist*>(s->pending), data);
    if (!grown) {
      if (s->release)
        s->release(data);
      return false;
    }
    s->pending = grown;
  } else if (s->mode & MX_SIGNAL_CHAIN) {
    s->pending = mx_slist_concat(static_cast<mx_slist*>(s->pending), static_cast<mx_slist*>(data));
  } else {
    if (s->pending) {
      if (s->release)
        s->release(s->pending);
      else
        free(s->pending);
    }
    s->pending = data;
  }
  return was_empty;
}

void* mx_signal_take_pending(mx_signal* s) {
  if (!s)
    return nullptr;
  if (!(s->mode & MX_SIGNAL_ARRAY)) {
    void* taken = s->pending;
    s->pending = nullptr;
    return taken;
  }
  auto* front = static_cast<mx_array*>(s->pending);
  if (!front || front->count == 0 || !s->pending_back)
    return nullptr;
  if (front->count + s->pending_back->count <= kMxSignalPendingCap) {
    if (mx_array_append(s->pending_back, front->buf, front->count))
      mx_array_resize(front, 0);
  } else {
    mx_signal_flush_pending(s);
    MX_LOG(3, "signal(%s) data overflow!", s->name);
  }
  return s->pending_back;
}

void mx_signal_flush_pending(mx_signal* s) {
  if (!s || !s->pending)
    return;
  if (s->mode & MX_SIGNAL_ARRAY) {
    auto* front = static_cast<mx_array*>(s->pending);
    release_entries(s, front);
    release_entries(s, s->pending_back);
    mx_array_free(front);
    mx_array_free(s->pending_back);
    s->pending = mx_array_new(8, 0);
    s->pending_back = mx_array_new(8, 0);
    if (!s->pending || !s->pending_back)
      s->mode &= static_cast<uint8_t>(~MX_SIGNAL_ARRAYS_READY);
    return;
  }
  if (s->mode & MX_SIGNAL_LIST) {
    mx_slist* node = static_cast<mx_slist*>(s->pending);
    while (node) {
      mx_slist* next = node->next;
      if (s->release)
        s->release(node->data);
      node->next = nullptr;
      mx_slist_free(node);
      node = next;
    }
  } else if (s->mode & MX_SIGNAL_CHAIN) {
    mx_slist* node = static_cast<mx_slist*>(s->pending);
    while (node) {
      mx_slist* next = node->next;
      if (s->release)
        s->release(node);
      node = next;
    }
  } else if (s->release) {
    s->release(s->pending);
  } else {
    free(s->pending);
  }
  s->pending = nullptr;
}
