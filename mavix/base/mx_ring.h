// Bounded ring queue of pointers; holds at most slots - 1 items.
#pragma once

#include <uv.h>

#include <cstdint>

struct mx_array;

struct mx_ring {
  uv_mutex_t mutex;
  uv_cond_t not_empty;  // for callers that wait on the queue
  uv_cond_t not_full;
  uint32_t read;
  uint32_t write;
  mx_array* slots;
  uint8_t initialised;
};

mx_ring* mx_ring_new(uint32_t slots);
bool mx_ring_push(mx_ring* ring, void* item);
void* mx_ring_pop(mx_ring* ring);
bool mx_ring_is_full(mx_ring* ring);
void mx_ring_wakeup(mx_ring* ring);
void mx_ring_free(mx_ring* ring);
