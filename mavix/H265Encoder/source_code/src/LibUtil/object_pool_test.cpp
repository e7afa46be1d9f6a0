// The object pool: prototype and clones, most recently freed first, clones on demand.
#include "object_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace h265_codec {
namespace {

struct PoolItem {
  int value = 0;
  int* clones = nullptr;
  int* deletes = nullptr;
  bool failClone = false;
  PoolItem(int v, int* c, int* d) : value(v), clones(c), deletes(d) {}
  ~PoolItem() { ++*deletes; }
  PoolItem* Clone() const {
    if (failClone)
      return nullptr;
    ++*clones;
    return new PoolItem(value, clones, deletes);
  }
};

std::vector<PoolItem*> g_poolItemDestroyed;
void RecordPoolItemDestroy(PoolItem* p) {
  g_poolItemDestroyed.push_back(p);
  delete p;
}

TEST(ObjectPool, CreateGivesThePrototypeAndClones) {
  int clones = 0, deletes = 0;
  {
    ObjectPool<PoolItem> pool;
    auto* proto = new PoolItem(7, &clones, &deletes);
    ASSERT_TRUE(pool.Create(3, proto));
    EXPECT_EQ(clones, 2);
    EXPECT_EQ(pool.FreeCount(), 3u);
    EXPECT_EQ(pool.BusyCount(), 0u);
    // The most recently added object comes first; the prototype last.
    PoolItem* a = pool.Acquire();
    PoolItem* b = pool.Acquire();
    PoolItem* c = pool.Acquire();
    EXPECT_NE(a, proto);
    EXPECT_NE(b, proto);
    EXPECT_EQ(c, proto);
    EXPECT_EQ(a->value, 7);
    EXPECT_EQ(pool.BusyCount(), 3u);
  }
  EXPECT_EQ(deletes, 3) << "destruction deletes busy objects too";
}

TEST(ObjectPool, ReleaseAndAcquireOrder) {
  int clones = 0, deletes = 0;
  ObjectPool<PoolItem> pool;
  ASSERT_TRUE(pool.Create(2, new PoolItem(1, &clones, &deletes)));
  PoolItem* a = pool.Acquire();
  PoolItem* b = pool.Acquire();
  EXPECT_EQ(pool.Release(a), 0u);
  EXPECT_EQ(pool.Release(b), 0u);
  EXPECT_EQ(pool.Acquire(), b) << "the most recently freed object comes back first";
  EXPECT_EQ(pool.Acquire(), a);
  // Releasing twice, or an object the pool never had, is refused.
  EXPECT_EQ(pool.Release(a), 0u);
  EXPECT_EQ(pool.Release(a), kObjectPoolNotBusy);
  PoolItem stranger(0, &clones, &deletes);
  EXPECT_EQ(pool.Release(&stranger), kObjectPoolNotBusy);
  EXPECT_EQ(pool.FreeCount(), 1u);
  EXPECT_EQ(pool.BusyCount(), 1u);
}

TEST(ObjectPool, AnEmptyFreeListClonesTheFirstBusyObject) {
  int clones = 0, deletes = 0;
  ObjectPool<PoolItem> pool;
  ASSERT_TRUE(pool.Create(1, new PoolItem(1, &clones, &deletes)));
  PoolItem* first = pool.Acquire();
  first->value = 42;
  PoolItem* second = pool.Acquire();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->value, 42) << "cloned from the first busy object";
  EXPECT_EQ(clones, 1);
  EXPECT_EQ(pool.BusyCount(), 2u);
  // A clone that cannot be made gives null and changes nothing.
  first->failClone = true;
  EXPECT_EQ(pool.Acquire(), nullptr);
  EXPECT_EQ(pool.BusyCount(), 2u);
}

TEST(ObjectPool, EmptyPoolsAndTheDestroyCallback) {
  int clones = 0, deletes = 0;
  ObjectPool<PoolItem> empty;
  EXPECT_EQ(empty.Acquire(), nullptr);
  EXPECT_FALSE(empty.Create(2, nullptr));
  EXPECT_EQ(empty.Acquire(), nullptr);

  g_poolItemDestroyed.clear();
  ObjectPool<PoolItem> pool;
  ASSERT_TRUE(pool.Create(3, new PoolItem(1, &clones, &deletes), RecordPoolItemDestroy));
  PoolItem* busy = pool.Acquire();
  pool.Destroy();
  EXPECT_EQ(g_poolItemDestroyed.size(), 3u);
  EXPECT_NE(std::find(g_poolItemDestroyed.begin(), g_poolItemDestroyed.end(), busy),
            g_poolItemDestroyed.end());
  EXPECT_EQ(pool.FreeCount() + pool.BusyCount(), 0u);
  EXPECT_EQ(pool.Acquire(), nullptr);
}

}  // namespace
}  // namespace h265_codec
