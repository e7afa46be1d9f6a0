#include "base/mx_mem.h"

#include <cstdlib>
#include <cstring>

static constexpr size_t kHeaderSize = 8;

void* mx_mem_alloc(size_t n) {
  return calloc(1, n ? n : 1);
}

void* mx_mem_dup(const void* source, size_t n) {
  void* p = malloc(n ? n : 1);
  if (p && source && n)
    memcpy(p, source, n);
  return p;
}

void* mx_mem_alloc_aligned(size_t n, size_t alignment) {
  if (alignment < sizeof(void*))
    alignment = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, n ? n : 1) != 0)
    return nullptr;
  return p;
}

void mx_mem_free_aligned(void* p) {
  free(p);
}

void* mx_mem_alloc_hdr(size_t n) {
  unsigned char* p = static_cast<unsigned char*>(calloc(1, n + kHeaderSize));
  return p ? p + kHeaderSize : nullptr;
}

void mx_mem_free_hdr(void* p) {
  if (p)
    free(static_cast<unsigned char*>(p) - kHeaderSize);
}
