// The size-class pool: classes, alignment, reuse of released blocks, foreign addresses.
#include "mem_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace h265_codec {
namespace {

TEST(MemPool, SizeClasses) {
  struct Case {
    size_t size;
    int cls;
  } const cases[] = {{0, 0},        {1, 0},    {16, 0},        {17, 1},
                     {32, 1},       {33, 2},   {64, 2},        {65, 3},
                     {4096, 8},     {4097, 9}, {1u << 31, 27}, {(1u << 31) + 1u, -1},
                     {SIZE_MAX, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(MemPool::SizeClass(c.size), c.cls) << c.size;
}

TEST(MemPool, BlocksAreAlignedWritableAndCounted) {
  MemPool pool;
  std::vector<void*> blocks;
  for (size_t size : {1u, 16u, 17u, 100u, 451776u, 33u, 64u}) {
    void* p = pool.Alloc(size, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << size;
    std::memset(p, 0xEE, size);  // the whole request is usable (checked under asan)
    blocks.push_back(p);
  }
  EXPECT_EQ(pool.BusyCount(0), 2u);
  EXPECT_EQ(pool.BusyCount(1), 1u);
  EXPECT_EQ(pool.BusyCount(2), 2u);
  for (void* p : blocks)
    pool.Free(p, __FILE__, __LINE__);
  EXPECT_EQ(pool.BusyCount(0), 0u);
  EXPECT_EQ(pool.FreeCount(0), 2u);
  EXPECT_EQ(pool.FreeCount(2), 2u);
}

TEST(MemPool, ReleasedBlocksComeBackWhenLargeEnough) {
  MemPool pool;
  void* a = pool.Alloc(20, __FILE__, __LINE__);
  pool.Free(a, __FILE__, __LINE__);
  // The same size, and a smaller one of the class, get the released block again.
  EXPECT_EQ(pool.Alloc(20, __FILE__, __LINE__), a);
  pool.Free(a, __FILE__, __LINE__);
  EXPECT_EQ(pool.Alloc(18, __FILE__, __LINE__), a);
  pool.Free(a, __FILE__, __LINE__);
  // A request of the class above the block's recorded size gets a new block.
  void* b = pool.Alloc(30, __FILE__, __LINE__);
  EXPECT_NE(b, a);
  EXPECT_EQ(pool.FreeCount(1), 1u);
  EXPECT_EQ(pool.BusyCount(1), 1u);
  // A request of another class never takes it.
  void* c = pool.Alloc(16, __FILE__, __LINE__);
  EXPECT_NE(c, a);
  EXPECT_EQ(pool.FreeCount(1), 1u);
}

TEST(MemPool, ForeignAndRepeatedReleasesAreIgnored) {
  MemPool pool, other;
  void* a = pool.Alloc(40, __FILE__, __LINE__);
  int onStack = 0;
  pool.Free(&onStack, __FILE__, __LINE__);
  pool.Free(nullptr, __FILE__, __LINE__);
  other.Free(a, __FILE__, __LINE__);  // not a block of that pool
  EXPECT_EQ(pool.BusyCount(2), 1u);
  EXPECT_EQ(other.FreeCount(2), 0u);
  pool.Free(a, __FILE__, __LINE__);
  pool.Free(a, __FILE__, __LINE__);  // already free
  EXPECT_EQ(pool.FreeCount(2), 1u);
  EXPECT_EQ(pool.BusyCount(2), 0u);
}

TEST(MemPool, RequestsBeyondTheLargestClassFail) {
  MemPool pool;
  EXPECT_EQ(pool.Alloc((size_t{1} << 31) + 1, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(pool.Alloc(SIZE_MAX, __FILE__, __LINE__), nullptr);
}

TEST(MemPool, NoPoolMeansTheDefaultPool) {
  void* p = H265_MEM_ALLOC(24, nullptr);
  ASSERT_NE(p, nullptr);
  const size_t busy = MemPool::Default()->BusyCount(1);
  EXPECT_GE(busy, 1u);
  H265_MEM_FREE(p, nullptr);
  EXPECT_EQ(MemPool::Default()->BusyCount(1), busy - 1);
  EXPECT_EQ(H265_MEM_ALLOC(24, nullptr), p);
  H265_MEM_FREE(p, nullptr);
}

TEST(MemPool, AlignedAllocationWithoutPool) {
  for (size_t size : {0u, 1u, 31u, 32u, 1000u}) {
    void* p = AlignedAlloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    std::memset(p, 1, size);
    AlignedFree(p);
  }
  EXPECT_EQ(AlignedAlloc(SIZE_MAX), nullptr);
  AlignedFree(nullptr);
}

// The seam fails one allocation as an exhausted heap would: null, nothing counted as busy, and a
// released block of the class is not handed out either; the next request succeeds.
TEST(MemPool, ArmedFailureFailsOneRequest) {
  MemPool pool;
  void* kept = pool.Alloc(100, __FILE__, __LINE__);
  void* reused = pool.Alloc(100, __FILE__, __LINE__);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(reused, nullptr);
  pool.Free(reused, __FILE__, __LINE__);
  const int cls = MemPool::SizeClass(100);
  pool.Failures().Arm(2);
  void* first = pool.Alloc(100, __FILE__, __LINE__);
  EXPECT_EQ(first, reused);
  EXPECT_EQ(pool.Alloc(100, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(pool.BusyCount(cls), 2u);
  pool.Free(first, __FILE__, __LINE__);
  EXPECT_EQ(pool.FreeCount(cls), 1u);
  pool.Failures().Arm(1);
  EXPECT_EQ(pool.Alloc(100, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(pool.FreeCount(cls), 1u);
  EXPECT_EQ(pool.Alloc(100, __FILE__, __LINE__), first);
  pool.Free(kept, __FILE__, __LINE__);
  pool.Free(first, __FILE__, __LINE__);
}

}  // namespace
}  // namespace h265_codec
