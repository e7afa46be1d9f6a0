#include "base/mx_array.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_mem.h"

static bool array_reserve(mx_array* a, uint64_t bytes) {
  if (bytes <= a->cap)
    return true;
  if (bytes > 0x80000000u)
    return false;
  uint64_t cap = 8;
  while (cap < bytes)
    cap <<= 1;
  uint8_t* p = static_cast<uint8_t*>(realloc(a->buf, cap));
  if (!p)
    return false;
  memset(p + a->cap, 0, cap - a->cap);
  a->buf = p;
  a->cap = static_cast<uint32_t>(cap);
  return true;
}

mx_array* mx_array_new(uint32_t element_size, uint32_t initial_elements) {
  if (element_size == 0)
    return nullptr;
  mx_array* a = static_cast<mx_array*>(mx_mem_alloc(sizeof(mx_array)));
  if (!a)
    return nullptr;
  a->esize = element_size;
  if (initial_elements > 0 &&
      !array_reserve(a, static_cast<uint64_t>(initial_elements) * element_size)) {
    mx_mem_free(a);
    return nullptr;
  }
  return a;
}

void mx_array_free(mx_array* a) {
  if (!a)
    return;
  free(a->buf);
  mx_mem_free(a);
}

uint32_t mx_array_capacity(const mx_array* a) {
  return a ? a->cap : 0;
}

uint32_t mx_array_element_size(const mx_array* a) {
  return a ? a->esize : 0;
}

mx_array* mx_array_append(mx_array* a, const void* source, uint32_t n) {
  if (!a)
    return nullptr;
  if (n == 0)
    return a;
  uint64_t used = static_cast<uint64_t>(a->count) * a->esize;
  uint64_t add = static_cast<uint64_t>(n) * a->esize;
  if (!array_reserve(a, used + add))
    return nullptr;
  if (source)
    memcpy(a->buf + used, source, add);
  else
    memset(a->buf + used, 0, add);
  a->count += n;
  return a;
}

mx_array* mx_array_resize(mx_array* a, uint32_t n) {
  if (!a)
    return nullptr;
  if (n > a->count) {
    if (!array_reserve(a, static_cast<uint64_t>(n) * a->esize))
      return nullptr;
  } else if (n < a->count) {
    memset(a->buf + static_cast<uint64_t>(n) * a->esize, 0,
           static_cast<uint64_t>(a->count - n) * a->esize);
  }
  a->count = n;
  return a;
}

void* mx_array_at(const mx_array* a, uint32_t i) {
  if (!a || i >= a->count)
    return nullptr;
  return a->buf + static_cast<uint64_t>(i) * a->esize;
}

mx_array* mx_array_remove_range(mx_array* a, uint32_t start, uint32_t n) {
  if (!a || start > a->count || static_cast<uint64_t>(start) + n > a->count)
    return nullptr;
  uint64_t es = a->esize;
  memmove(a->buf + start * es, a->buf + (start + n) * es, (a->count - start - n) * es);
  memset(a->buf + (a->count - n) * es, 0, n * es);
  a->count -= n;
  return a;
}

mx_array* mx_array_remove_at(mx_array* a, uint32_t i) {
  if (!a || i >= a->count)
    return nullptr;
  return mx_array_remove_range(a, i, 1);
}
