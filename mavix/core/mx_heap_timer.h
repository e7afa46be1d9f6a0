// Millisecond timers outside the core cycle: nodes in a binary min-heap by due time, fired on
// the timer's own thread "heap-timer-thread".
//
// Ownership: a new node holds one reference, its creator's; scheduling it hands that reference
// to the timer, which recycles the node once it fired (or frees it when more than 17 wait for
// reuse). A caller that wants to cancel a scheduled node takes a reference of its own first
// (mx_heap_timer_node_ref) and gives it back through mx_heap_timer_node_cancel or
// mx_heap_timer_node_release, so it never touches a node that was recycled under it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mx_heap.h"
#include "base/mx_list.h"

struct mx_heap_timer;
struct mx_heap_timer_node;
struct mx_lock;
struct mx_mutex;
struct mx_thread;

using mx_heap_timer_callback = void (*)(void* owner, mx_heap_timer_node* node);

struct mx_heap_timer_node {
  int32_t heap_index;  // kept by the heap; -1 when not in it
  mx_dlist free_link;
  int64_t due;  // microseconds, monotonic
  void* context;
  mx_heap_timer_callback callback;
  uint8_t cancelled;
  uint8_t fired;
  uint8_t recycle;
  mx_lock* lock;  // "node-lock"
  std::atomic<int32_t> references;
  uint8_t firing;       // popped, its callback stage runs now
  uint8_t creator_ref;  // the creation reference has not been handed to the timer yet
};

struct mx_heap_timer {
  mx_mutex* mutex;    // "heap-timer"
  mx_thread* thread;  // "heap-timer-thread"
  mx_heap heap;
  void* owner;
  uint8_t busy;
  mx_dlist free_list;
  int32_t free_count;
  int32_t free_limit;  // 16
  mx_lock* free_lock;
  std::atomic<int32_t> references;
};

mx_heap_timer* mx_heap_timer_new(void* owner);
int32_t mx_heap_timer_start(mx_heap_timer* timer);
void mx_heap_timer_stop(mx_heap_timer* timer);
void mx_heap_timer_release(mx_heap_timer* timer);

mx_heap_timer_node* mx_heap_timer_node_new(mx_heap_timer* timer,
                                           mx_heap_timer_callback callback,
                                           void* context);
// Drops the caller's reference and clears its pointer (callers free a node whose schedule
// failed).
void mx_heap_timer_node_free(mx_heap_timer* timer, mx_heap_timer_node** node);
int32_t mx_heap_timer_schedule(mx_heap_timer* timer, mx_heap_timer_node* node, int64_t delay_ms);

mx_heap_timer_node* mx_heap_timer_node_ref(mx_heap_timer_node* node);
void mx_heap_timer_node_release(mx_heap_timer* timer, mx_heap_timer_node* node);
// Cancels a node the caller holds a reference to: taken out of the heap when still waiting, its
// callback skipped when it is about to run; then gives that reference back. 0 when the
// callback will not run, -1 when it ran already (or runs now).
int32_t mx_heap_timer_node_cancel(mx_heap_timer* timer, mx_heap_timer_node* node);
