// Binary heap of items whose first field is a signed 32-bit index kept by the heap.
#pragma once

#include <cstdint>

// Returns true when b must come before a.
using mx_heap_order_fn = bool (*)(const void* a, const void* b);
using mx_heap_free_fn = void (*)(void* item);

struct mx_heap {
  void** items;
  uint32_t cap;
  uint32_t count;
  mx_heap_order_fn order;
  mx_heap_free_fn free_fn;
};

void mx_heap_init(mx_heap* h, mx_heap_order_fn order, mx_heap_free_fn free_fn);
int mx_heap_push(mx_heap* h, void* item);
void* mx_heap_top(const mx_heap* h);
void* mx_heap_pop(mx_heap* h);
void mx_heap_dispose(mx_heap* h);
