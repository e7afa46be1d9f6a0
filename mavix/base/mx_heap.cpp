#include "base/mx_heap.h"

#include <cstdlib>
#include <cstring>

#include "mavix/src/mavix_types.h"

static void set_index(void* item, int32_t i) {
  memcpy(item, &i, sizeof i);
}

static void place(mx_heap* h, uint32_t i, void* item) {
  h->items[i] = item;
  set_index(item, static_cast<int32_t>(i));
}

void mx_heap_init(mx_heap* h, mx_heap_order_fn order, mx_heap_free_fn free_fn) {
  if (!h)
    return;
  h->items = nullptr;
  h->cap = 0;
  h->count = 0;
  h->order = order;
  h->free_fn = free_fn;
}

int mx_heap_push(mx_heap* h, void* item) {
  if (!h || !item)
    return MX_EFAIL;
  if (h->count >= h->cap) {
    uint64_t cap = h->cap ? static_cast<uint64_t>(h->cap) * 2 : 8;
    if (cap < static_cast<uint64_t>(h->count) + 1)
      cap = h->count + 1;
    if (cap > 0x7fffffff)
      return MX_EFAIL;
    void** p = static_cast<void**>(realloc(h->items, cap * sizeof(void*)));
    if (!p)
      return MX_EFAIL;
    h->items = p;
    h->cap = static_cast<uint32_t>(cap);
  }
  uint32_t i = h->count++;
  while (i > 0) {
    uint32_t parent = (i - 1) / 2;
    if (!h->order(h->items[parent], item))
      break;
    place(h, i, h->items[parent]);
    i = parent;
  }
  place(h, i, item);
  return 0;
}

void* mx_heap_top(const mx_heap* h) {
  return h && h->count ? h->items[0] : nullptr;
}

void* mx_heap_pop(mx_heap* h) {
  if (!h || h->count == 0)
    return nullptr;
  void* top = h->items[0];
  void* last = h->items[--h->count];
  if (h->count > 0) {
    uint32_t i = 0;
    for (;;) {
      uint32_t l = 2 * i + 1, r = 2 * i + 2;
      if (l >= h->count)
        break;
      uint32_t child = (r >= h->count || h->order(h->items[r], h->items[l])) ? l : r;
      if (!h->order(last, h->items[child]))
        break;
      place(h, i, h->items[child]);
      i = child;
    }
    place(h, i, last);
  }
  set_index(top, -1);
  return top;
}

void mx_heap_dispose(mx_heap* h) {
  if (!h)
    return;
  if (h->free_fn)
    for (uint32_t i = 0; i < h->count; ++i)
      h->free_fn(h->items[i]);
  free(h->items);
  h->items = nullptr;
  h->cap = h->count = 0;
}
