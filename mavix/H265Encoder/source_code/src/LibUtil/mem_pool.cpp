#include "mem_pool.h"

#include <cstdlib>

namespace h265_codec {

struct MemPool::Header {
  void* data;
  uint32_t size;
  uint32_t reserved;
  MemPool* pool;
  Header* next;
  void* raw;
};
static_assert(sizeof(void*) == 8, "the header layout assumes 64-bit pointers");

namespace {
constexpr size_t kAlign = 32;
// Room for the header and for aligning the data down to 32 bytes.
constexpr size_t kBlockExtra = MemPool::kHeaderSize + kAlign - 1;
}  // namespace

MemPool::MemPool() = default;

MemPool::~MemPool() {
  for (int c = 0; c < kClasses; ++c)
    DeleteList(m_free[c]);
  for (int c = 0; c < kClasses; ++c)
    DeleteList(m_busy[c]);
}

void MemPool::DeleteList(Header* h) {
  while (h) {
    Header* next = h->next;
    std::free(h->raw);
    h = next;
  }
}

int MemPool::SizeClass(size_t size) {
  if (size <= 16)
    return 0;
  int c = 1;
  size_t top = 32;
  while (size > top) {
    top <<= 1;
    if (++c >= kClasses)
      return -1;
  }
  return c;
}

void* MemPool::Alloc(size_t size, const char* /*file*/, int /*line*/) {
  const int c = SizeClass(size);
  if (c < 0 || m_failures.Fails())
    return nullptr;
  for (Header **link = &m_free[c], *h = *link; h; link = &h->next, h = *link) {
    if (h->size >= size) {
      *link = h->next;
      h->next = m_busy[c];
      m_busy[c] = h;
      return h->data;
    }
  }
  void* raw = std::malloc(size + kBlockExtra);
  if (!raw)
    return nullptr;
  const uintptr_t data =
      (reinterpret_cast<uintptr_t>(raw) + kBlockExtra) & ~static_cast<uintptr_t>(kAlign - 1);
  Header* h = reinterpret_cast<Header*>(data - kHeaderSize);
  h->data = reinterpret_cast<void*>(data);
  h->size = static_cast<uint32_t>(size);
  h->reserved = 0;
  h->pool = this;
  h->next = m_busy[c];
  h->raw = raw;
  m_busy[c] = h;
  return h->data;
}

void MemPool::Free(void* data, const char* /*file*/, int /*line*/) {
  if (!data)
    return;
  // The busy lists are searched rather than the header read, so that an address that is not a
  // block of this pool is never dereferenced.
  for (int c = 0; c < kClasses; ++c)
    for (Header **link = &m_busy[c], *h = *link; h; link = &h->next, h = *link)
      if (h->data == data) {
        *link = h->next;
        h->next = m_free[c];
        m_free[c] = h;
        return;
      }
}

size_t MemPool::BusyCount(int c) const {
  size_t n = 0;
  for (const Header* h = m_busy[c]; h; h = h->next)
    ++n;
  return n;
}

size_t MemPool::FreeCount(int c) const {
  size_t n = 0;
  for (const Header* h = m_free[c]; h; h = h->next)
    ++n;
  return n;
}

MemPool* MemPool::Default() {
  // Lives as long as the process; callers without a pool of their own share it.
  static MemPool* pool = new MemPool;
  return pool;
}

void* MemAlloc(size_t size, MemPool* pool, const char* file, int line) {
  return (pool ? pool : MemPool::Default())->Alloc(size, file, line);
}

void MemFree(void* data, MemPool* pool, const char* file, int line) {
  (pool ? pool : MemPool::Default())->Free(data, file, line);
}

void* AlignedAlloc(size_t size) {
  constexpr size_t kExtra = sizeof(void*) + kAlign - 1;
  if (size > SIZE_MAX - kExtra)
    return nullptr;
  void* raw = std::malloc(size + kExtra);
  if (!raw)
    return nullptr;
  const uintptr_t data =
      (reinterpret_cast<uintptr_t>(raw) + kExtra) & ~static_cast<uintptr_t>(kAlign - 1);
  reinterpret_cast<void**>(data)[-1] = raw;
  return reinterpret_cast<void*>(data);
}

void AlignedFree(void* data) {
  if (data)
    std::free(static_cast<void**>(data)[-1]);
}

}  // namespace h265_codec
