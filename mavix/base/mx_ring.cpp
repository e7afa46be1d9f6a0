#include "base/mx_ring.h"

#include <cstdlib>

#include "base/mx_array.h"
#include "base/mx_mem.h"

mx_ring* mx_ring_new(uint32_t slots) {
  if (slots < 3)
    slots = 2;
  mx_ring* r = static_cast<mx_ring*>(mx_mem_alloc(sizeof(mx_ring)));
  if (!r)
    return nullptr;
  r->slots = mx_array_new(sizeof(void*), slots);
  if (!r->slots || !mx_array_resize(r->slots, slots)) {
    mx_array_free(r->slots);
    mx_mem_free(r);
    return nullptr;
  }
  if (uv_mutex_init(&r->mutex) != 0) {
    mx_array_free(r->slots);
    mx_mem_free(r);
    return nullptr;
  }
  if (uv_cond_init(&r->not_empty) != 0) {
    uv_mutex_destroy(&r->mutex);
    mx_array_free(r->slots);
    mx_mem_free(r);
    return nullptr;
  }
  if (uv_cond_init(&r->not_full) != 0) {
    uv_cond_destroy(&r->not_empty);
    uv_mutex_destroy(&r->mutex);
    mx_array_free(r->slots);
    mx_mem_free(r);
    return nullptr;
  }
  r->initialised = 1;
  return r;
}

static void** slot(mx_ring* r, uint32_t i) {
  return static_cast<void**>(mx_array_at(r->slots, i));
}

bool mx_ring_push(mx_ring* r, void* item) {
  if (!r)
    return false;
  uv_mutex_lock(&r->mutex);
  uint32_t n = r->slots->count;
  bool ok = (r->write + 1) % n != r->read;
  if (ok) {
    *slot(r, r->write) = item;
    r->write = (r->write + 1) % n;
    uv_cond_signal(&r->not_empty);
  }
  uv_mutex_unlock(&r->mutex);
  return ok;
}

void* mx_ring_pop(mx_ring* r) {
  if (!r)
    return nullptr;
  void* item = nullptr;
  uv_mutex_lock(&r->mutex);
  if (r->read != r->write) {
    item = *slot(r, r->read);
    *slot(r, r->read) = nullptr;
    r->read = (r->read + 1) % r->slots->count;
    uv_cond_signal(&r->not_full);
  }
  uv_mutex_unlock(&r->mutex);
  return item;
}

bool mx_ring_is_full(mx_ring* r) {
  if (!r)
    return false;
  uv_mutex_lock(&r->mutex);
  bool full = (r->write + 1) % r->slots->count == r->read;
  uv_mutex_unlock(&r->mutex);
  return full;
}

void mx_ring_wakeup(mx_ring* r) {
  if (!r)
    return;
  uv_mutex_lock(&r->mutex);
  uv_cond_broadcast(&r->not_empty);
  uv_cond_broadcast(&r->not_full);
  uv_mutex_unlock(&r->mutex);
}

void mx_ring_free(mx_ring* r) {
  if (!r)
    return;
  if (r->initialised) {
    uv_cond_destroy(&r->not_full);
    uv_cond_destroy(&r->not_empty);
    uv_mutex_destroy(&r->mutex);
  }
  mx_array_free(r->slots);
  mx_mem_free(r);
}
