// Named notification points: slots in connection order, links, and pending data for consumers.
#pragma once

#include <cstdint>

struct mx_lock;
struct mx_slist;
struct mx_array;

using mx_signal_fn = int32_t (*)(void* context, void* data);
using mx_signal_data_fn = void (*)(void* data);

struct mx_signal_slot {
  mx_signal_slot* next;
  void* context;
  mx_signal_fn function;
};

enum : uint8_t {
  MX_SIGNAL_ARRAY = 1 << 0,
  MX_SIGNAL_ARRAYS_READY = 1 << 1,
  MX_SIGNAL_LIST = 1 << 2,
  MX_SIGNAL_CHAIN = 1 << 3,
};

// Beyond this many queued pointers the oldest are dropped; a take beyond it flushes.
constexpr uint32_t kMxSignalPendingCap = 40960;
constexpr uint32_t kMxSignalPendingDrop = 30720;

struct mx_signal {
  char* name;
  void* owner;
  void* pending;  // front mx_array, mx_slist, or one item (latest-only)
  mx_array* pending_back;
  mx_signal_data_fn retain;
  mx_signal_data_fn release;
  uint8_t mode;
  mx_signal_slot* slots;
  void* links;  // one mx_signal, or an mx_slist of them
  mx_lock* lock;
  uint8_t slots_are_list;
  uint8_t links_are_list;
  uint8_t owns_lock;
  uint8_t blocked;
  uint8_t emitting;
  uint8_t free_pending;
  uint32_t busy_drops;     // emissions refused while busy, since the last line about them
  int64_t busy_logged_ms;  // when that line was written
  uint32_t ring_drops;     // emissions refused because waiting would close a ring of threads
  int64_t ring_logged_ms;
  // atomic, kept for a signal with a lock: the thread running an emission (mx_lock_thread_id),
  // 0 when none; the low bit set when a free from another thread was left to that emission.
  uintptr_t emitter;
};

mx_signal* mx_signal_new(const char* name, void* owner);
mx_signal* mx_signal_new_locked(const char* name, void* owner, mx_lock* lock);
void mx_signal_free(mx_signal* s);
const char* mx_signal_name(const mx_signal* s);
int32_t mx_signal_connect(mx_signal* s, mx_signal_fn function, void* context);
int32_t mx_signal_disconnect(mx_signal* s, mx_signal_fn function, void* context);
void mx_signal_disconnect_all(mx_signal* s);
int32_t mx_signal_link(mx_signal* s, mx_signal* other);
int32_t mx_signal_unlink(mx_signal* s, mx_signal* other);
void mx_signal_swap(mx_signal* a, mx_signal* b);
void mx_signal_block(mx_signal* s, bool blocked);
bool mx_signal_is_idle(mx_signal* s);
int32_t mx_signal_emit(mx_signal* s, void* data);

void mx_signal_set_pending_list(mx_signal* s,
                                mx_signal_data_fn retain,
                                mx_signal_data_fn release,
                                bool list,
                                bool chain);
int32_t mx_signal_set_pending_array(mx_signal* s,
                                    mx_signal_data_fn retain,
                                    mx_signal_data_fn release);
bool mx_signal_push_pending(mx_signal* s, void* data);
void* mx_signal_take_pending(mx_signal* s);
void mx_signal_flush_pending(mx_signal* s);
