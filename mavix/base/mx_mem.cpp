#include "base/mx_mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <jansson.h>
#include <uv.h>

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

void mx_mem_free(void* p) {
  free(p);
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

namespace {
std::atomic<unsigned long long> g_process_allocations{0};
}  // namespace

void* mx_mem_process_malloc(size_t n) {
  void* p = malloc(n);
  if (p)
    g_process_allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void* mx_mem_process_realloc(void* p, size_t n) {
  void* q = realloc(p, n);
  if (q && !p)
    g_process_allocations.fetch_add(1, std::memory_order_relaxed);
  return q;
}

void* mx_mem_process_calloc(size_t count, size_t n) {
  void* p = calloc(count, n);
  if (p)
    g_process_allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void mx_mem_process_free(void* p) {
  free(p);
}

unsigned long long mx_mem_process_allocations() {
  return g_process_allocations.load(std::memory_order_relaxed);
}

bool mx_mem_install_process_allocator() {
  // Both libraries may already hold blocks from the system allocator: the
  // process allocator frees with the same free, so those stay valid.
  json_set_alloc_funcs(&mx_mem_process_malloc, &mx_mem_process_free);
  return uv_replace_allocator(&mx_mem_process_malloc, &mx_mem_process_realloc,
                              &mx_mem_process_calloc, &mx_mem_process_free) == 0;
}
