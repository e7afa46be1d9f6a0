// Size-class memory pool: every buffer of an encoder instance comes from the instance's own pool.
// A released block goes to the free list of its class and is handed out again by a later request
// of that class that it is large enough for; blocks go back to the heap only with the pool.
// The pool takes no lock: its owner guarantees that no two calls run at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "failure_countdown.h"

namespace h265_codec {

class MemPool {
 public:
  // Class 0 holds requests of up to 16 bytes, class k (k >= 1) those of 2^(k+3) + 1 to 2^(k+4).
  static constexpr int kClasses = 28;
  // Bytes of the block header kept just before the data.
  static constexpr size_t kHeaderSize = 40;

  MemPool();
  ~MemPool();
  MemPool(const MemPool&) = delete;
  MemPool& operator=(const MemPool&) = delete;

  // The class of a request, or -1 for a request above the largest class.
  static int SizeClass(size_t size);

  // Returns 32-byte aligned data of at least size bytes, or null when the heap is exhausted or
  // the request is above the largest class. The source position names the caller (not stored).
  void* Alloc(size_t size, const char* file, int line);
  // Moves a block of this pool back to its free list; anything else is ignored.
  void Free(void* data, const char* file, int line);

  size_t BusyCount(int sizeClass) const;
  // Test seam: an armed countdown makes one allocation fail as an exhausted heap would.
  FailureCountdown& Failures() { return m_failures; }
  size_t FreeCount(int sizeClass) const;

  // The process-wide pool of the callers that name none, made on first use.
  static MemPool* Default();

 private:
  struct Header;
  static void DeleteList(Header* h);

  Header* m_busy[kClasses] = {};
  Header* m_free[kClasses] = {};
  FailureCountdown m_failures;
};

// Allocation from a pool, or from the default pool when none is given.
void* MemAlloc(size_t size, MemPool* pool, const char* file, int line);
void MemFree(void* data, MemPool* pool, const char* file, int line);

#define H265_MEM_ALLOC(size, pool) ::h265_codec::MemAlloc((size), (pool), __FILE__, __LINE__)
#define H265_MEM_FREE(data, pool) ::h265_codec::MemFree((data), (pool), __FILE__, __LINE__)

// 32-byte aligned allocation straight from the heap (no pool); null when the heap is exhausted.
void* AlignedAlloc(size_t size);
void AlignedFree(void* data);

}  // namespace h265_codec
