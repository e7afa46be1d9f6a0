#include "base/mx_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/mx_array.h"
#include "base/mx_heap.h"
#include "base/mx_tree.h"

namespace {

void* K(uintptr_t k) {
  return reinterpret_cast<void*>(k);
}

std::vector<uintptr_t> slot_order(const mx_map* m) {
  std::vector<uintptr_t> out;
  mx_map_foreach(
      m,
      [](void* k, void*, void* user) {
        static_cast<std::vector<uintptr_t>*>(user)->push_back(reinterpret_cast<uintptr_t>(k));
      },
      &out);
  return out;
}

TEST(MxArray, GrowthRemovalAndZeroing) {
  mx_array* a = mx_array_new(4, 3);
  EXPECT_EQ(mx_array_capacity(a), 16u);
  EXPECT_EQ(mx_array_new(0, 1), nullptr);
  int32_t v[] = {1, 2, 3, 4, 5};
  mx_array_append(a, v, 5);
  EXPECT_EQ(a->count, 5u);
  EXPECT_EQ(mx_array_capacity(a), 32u);
  EXPECT_EQ(mx_array_at(a, 5), nullptr);
  mx_array_remove_at(a, 1);  // 1 3 4 5
  EXPECT_EQ(*static_cast<int32_t*>(mx_array_at(a, 1)), 3);
  EXPECT_EQ(mx_array_remove_range(a, 2, 3), nullptr);  // beyond the count
  mx_array_remove_range(a, 1, 2);                      // 1 5
  EXPECT_EQ(a->count, 2u);
  EXPECT_EQ(*static_cast<int32_t*>(mx_array_at(a, 1)), 5);
  // Bytes beyond the count are zero, so growing again shows zeros.
  mx_array_resize(a, 4);
  EXPECT_EQ(*static_cast<int32_t*>(mx_array_at(a, 2)), 0);
  EXPECT_EQ(*static_cast<int32_t*>(mx_array_at(a, 3)), 0);
  mx_array_resize(a, 1);
  mx_array_resize(a, 2);
  EXPECT_EQ(*static_cast<int32_t*>(mx_array_at(a, 1)), 0);
  mx_array_free(a);
  mx_array* e = mx_array_new(8, 0);
  EXPECT_EQ(mx_array_capacity(e), 0u);
  mx_array_append(e, v, 1);
  EXPECT_EQ(mx_array_capacity(e), 8u);
  mx_array_free(e);
}

TEST(MxMap, PrimeTableIsTheLargestPrimeBelowEachPowerOfTwo) {
  auto prime = [](int64_t n) {
    if (n < 2)
      return false;
    for (int64_t d = 2; d * d <= n; ++d)
      if (n % d == 0)
        return false;
    return true;
  };
  for (int shift = 3; shift <= 31; ++shift) {
    int64_t p = mx_map_prime_for_shift(shift);
    ASSERT_TRUE(prime(p)) << shift;
    for (int64_t q = p + 1; q < (int64_t{1} << shift); ++q)
      ASSERT_FALSE(prime(q)) << shift;
  }
}

TEST(MxMap, SlotOrderBeforeAndAfterGrowth) {
  mx_map* m = mx_map_new(nullptr, nullptr);  // pointer identity, direct hash
  EXPECT_EQ(m->size, 8);
  EXPECT_EQ(m->mod, 7);
  for (uintptr_t k = 10; k <= 16; ++k)
    EXPECT_TRUE(mx_map_set(m, K(k), K(k)));
  EXPECT_EQ(m->size, 8);
  // Slots h mod 7: 14 15 16 10 11 12 13
  EXPECT_EQ(slot_order(m), (std::vector<uintptr_t>{14, 15, 16, 10, 11, 12, 13}));
  // 17 probes 3, 4, 6, 1, 5, 2, 0 and lands in 7: the 8th never-used slot grows the map.
  EXPECT_TRUE(mx_map_set(m, K(17), K(17)));
  EXPECT_EQ(m->size, 32);
  EXPECT_EQ(m->mod, 31);
  EXPECT_EQ(m->mask, 31);
  EXPECT_EQ(slot_order(m), (std::vector<uintptr_t>{10, 11, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(m->values, m->keys);  // values equal keys so far: one shared array
  mx_map_free(m);
}

TEST(MxMap, CollisionsProbeTriangularSteps) {
  mx_map* m = mx_map_new(nullptr, nullptr);
  // 3, 10 and 17 all start at slot 3: 10 goes to 4, 17 to 4+2=6.
  for (uintptr_t k : {3, 10, 17})
    mx_map_set(m, K(k), K(k * 2));
  EXPECT_EQ(slot_order(m), (std::vector<uintptr_t>{3, 10, 17}));
  EXPECT_EQ(m->hashes[3], 3u);
  EXPECT_EQ(m->hashes[4], 10u);
  EXPECT_EQ(m->hashes[6], 17u);
  EXPECT_NE(m->values, m->keys);  // values now differ from keys
  EXPECT_EQ(mx_map_get(m, K(17)), K(34));
  // Removing 10 leaves a removed mark that the probe for 17 walks over.
  EXPECT_TRUE(mx_map_remove(m, K(10)));
  EXPECT_EQ(m->hashes[4], 1u);
  EXPECT_EQ(mx_map_get(m, K(17)), K(34));
  EXPECT_FALSE(mx_map_remove(m, K(10)));
  // A new key on the same chain reuses the removed slot without raising the occupied count.
  int32_t occupied = m->noccupied;
  EXPECT_TRUE(mx_map_set(m, K(24), K(48)));
  EXPECT_EQ(m->hashes[4], 24u);
  EXPECT_EQ(m->noccupied, occupied);
  // Hashes below 2 are stored as 2.
  mx_map_set(m, K(0), K(1));
  mx_map_set(m, K(1), K(2));
  EXPECT_EQ(mx_map_get(m, K(0)), K(1));
  EXPECT_EQ(mx_map_get(m, K(1)), K(2));
  mx_map_free(m);
}

TEST(MxMap, ShrinksAtTheRemovalThatLeavesFifteenOf64) {
  mx_map* m = mx_map_new(nullptr, nullptr);
  for (uintptr_t k = 100; k < 131; ++k)
    mx_map_set(m, K(k), K(k));
  ASSERT_EQ(m->size, 64);
  ASSERT_EQ(mx_map_count(m), 31);
  uintptr_t k = 100;
  for (; mx_map_count(m) > 16; ++k)
    mx_map_remove(m, K(k));
  EXPECT_EQ(m->size, 64);
  mx_map_remove(m, K(k++));
  EXPECT_EQ(mx_map_count(m), 15);
  EXPECT_EQ(m->size, 32);
  EXPECT_EQ(m->noccupied, 15);
  for (uintptr_t r = k; r < 131; ++r)
    EXPECT_EQ(mx_map_get(m, K(r)), K(r));
  mx_map_clear(m);
  EXPECT_EQ(m->size, 8);
  EXPECT_EQ(mx_map_count(m), 0);
  mx_map_free(m);
}

TEST(MxMap, FullTableLookupEndsWhenRebuildCouldNotAllocate) {
  // The state a map reaches when its rebuilds keep failing: no empty slot left.
  mx_map* m = mx_map_new(nullptr, nullptr);
  for (int i = 0; i < 8; ++i)
    m->hashes[i] = 1;
  m->noccupied = 8;
  EXPECT_EQ(mx_map_get(m, K(5)), nullptr);
  EXPECT_FALSE(mx_map_contains(m, K(5)));
  EXPECT_FALSE(mx_map_remove(m, K(5)));
  EXPECT_TRUE(mx_map_set(m, K(5), K(5)));  // reuses a removed slot
  EXPECT_EQ(mx_map_get(m, K(5)), K(5));
  for (int i = 0; i < 8; ++i)
    if (m->hashes[i] == 1)
      m->hashes[i] = 999;  // every slot taken by someone else
  EXPECT_FALSE(mx_map_set(m, K(6), K(6)));
  EXPECT_EQ(mx_map_get(m, K(6)), nullptr);
  for (int i = 0; i < 8; ++i)
    if (m->hashes[i] == 999)
      m->hashes[i] = 0;
  mx_map_free(m);
}

int g_key_frees, g_value_frees;

TEST(MxMap, ReplacementFreesOldKeyAndValue) {
  g_key_frees = g_value_frees = 0;
  mx_map* m = mx_map_new(mx_str_equal, mx_str_hash);
  mx_map_set_free(
      m, [](void* p) { ++g_key_frees, free(p); }, [](void* p) { ++g_value_frees, free(p); });
  EXPECT_TRUE(mx_map_set(m, strdup("a"), strdup("1")));
  EXPECT_FALSE(mx_map_set(m, strdup("a"), strdup("2")));
  EXPECT_EQ(g_key_frees, 1);
  EXPECT_EQ(g_value_frees, 1);
  EXPECT_STREQ(static_cast<char*>(mx_map_get(m, "a")), "2");
  EXPECT_TRUE(mx_map_remove(m, "a"));
  EXPECT_EQ(g_key_frees, 2);
  mx_map_set(m, strdup("b"), strdup("3"));
  mx_map_free(m);
  EXPECT_EQ(g_key_frees, 3);
  EXPECT_EQ(g_value_frees, 3);
}

TEST(MxMap, AgreesWithUnorderedMapUnderRandomUse) {
  std::mt19937 rng(7);
  mx_map* m = mx_map_new(mx_int64_equal, mx_int64_hash);
  std::unordered_map<int64_t, int64_t> ref;
  std::vector<int64_t*> keys;
  for (int i = 0; i < 400; ++i)
    keys.push_back(new int64_t(static_cast<int64_t>(rng() % 100000) << 20 | i));
  for (int step = 0; step < 20000; ++step) {
    int64_t* k = keys[rng() % keys.size()];
    switch (rng() % 3) {
      case 0:
        EXPECT_EQ(mx_map_set(m, k, k), ref.emplace(*k, *k).second);
        break;
      case 1:
        EXPECT_EQ(mx_map_remove(m, k), ref.erase(*k) == 1);
        break;
      default:
        EXPECT_EQ(mx_map_contains(m, k), ref.count(*k) == 1);
    }
    ASSERT_EQ(mx_map_count(m), static_cast<int32_t>(ref.size()));
    ASSERT_LE(m->noccupied + m->noccupied / 16, m->size);
  }
  mx_map_free(m);
  for (int64_t* k : keys)
    delete k;
}

TEST(MxMap, CallbackFamilies) {
  int32_t a = -5, b = -5, c = 7;
  EXPECT_EQ(mx_int32_hash(&a), static_cast<uint32_t>(-5));
  EXPECT_TRUE(mx_int32_equal(&a, &b));
  EXPECT_EQ(mx_int32_compare(&a, &c), -1);
  EXPECT_EQ(mx_int32_compare(&c, &a), 1);
  EXPECT_EQ(mx_str_hash(""), 5381u);
  EXPECT_EQ(mx_str_hash("a"), 5381u * 33 + 'a');
  struct Seq {
    uint16_t a, b;
    int expect;
  };
  for (Seq s : std::vector<Seq>{{1, 65535, 1},
                                {65535, 1, -1},
                                {5, 5, 0},
                                {0x8000, 0, 1},
                                {0, 0x8000, -1},
                                {100, 50, 1}}) {
    EXPECT_EQ(mx_seq16_compare(&s.a, &s.b), s.expect) << s.a << " " << s.b;
  }
}

int g_tree_key_frees, g_tree_value_frees;

TEST(MxTree, OrderBalanceAndRemoval) {
  mx_tree* t = mx_tree_new(mx_int64_compare, nullptr, nullptr);
  EXPECT_EQ(mx_tree_new(nullptr, nullptr, nullptr), nullptr);
  std::mt19937 rng(3);
  std::vector<int64_t> store(2000);
  std::map<int64_t, int64_t*> ref;
  for (int i = 0; i < 2000; ++i) {
    store[i] = static_cast<int64_t>(rng() % 5000);
    mx_tree_insert(t, &store[i], &store[i]);
    ref[store[i]] = &store[i];
  }
  EXPECT_EQ(mx_tree_count(t), ref.size());
  for (int i = 0; i < 1000; ++i) {
    int64_t k = static_cast<int64_t>(rng() % 5000);
    EXPECT_EQ(mx_tree_remove(t, &k), ref.erase(k) == 1);
  }
  ASSERT_EQ(mx_tree_count(t), ref.size());
  // AVL height bound: 1.44 log2(n + 2).
  EXPECT_LE(mx_tree_height(t), 1.45 * std::log2(ref.size() + 2.0));
  std::vector<int64_t> walked;
  mx_tree_foreach(
      t,
      [](void* k, void*, void* u) {
        static_cast<std::vector<int64_t>*>(u)->push_back(*static_cast<int64_t*>(k));
        return false;
      },
      &walked);
  std::vector<int64_t> expect;
  for (auto& [k, v] : ref)
    expect.push_back(k);
  EXPECT_EQ(walked, expect);
  void* first_key = nullptr;
  mx_tree_first(t, &first_key);
  EXPECT_EQ(*static_cast<int64_t*>(first_key), expect.front());
  mx_tree_free(t);
}

TEST(MxTree, LowerBoundAndRemoveBefore) {
  mx_tree* t = mx_tree_new(mx_int32_compare, nullptr, nullptr);
  int32_t keys[] = {10, 20, 30, 40, 50};
  for (int32_t& k : keys)
    mx_tree_insert(t, &k, &k);
  struct LB {
    int32_t probe;
    int32_t expect;  // 0 for none
  };
  for (LB c : {LB{5, 10}, LB{10, 10}, LB{11, 20}, LB{50, 50}, LB{51, 0}}) {
    void* got = mx_tree_lower_bound(t, &c.probe);
    if (c.expect == 0)
      EXPECT_EQ(got, nullptr) << c.probe;
    else
      EXPECT_EQ(*static_cast<int32_t*>(got), c.expect) << c.probe;
  }
  EXPECT_EQ(mx_tree_lower_bound(t, &keys[2]), &keys[2]);  // the stored key itself
  int32_t absent = 35;
  EXPECT_FALSE(mx_tree_remove_before(t, &absent));
  EXPECT_EQ(mx_tree_count(t), 5u);
  int32_t k30 = 30;
  EXPECT_TRUE(mx_tree_remove_before(t, &k30));
  EXPECT_EQ(mx_tree_count(t), 3u);
  void* fk;
  mx_tree_first(t, &fk);
  EXPECT_EQ(*static_cast<int32_t*>(fk), 30);
  mx_tree_free(t);
}

TEST(MxTree, DuplicateInsertFreesNewKeyAndOldValue) {
  g_tree_key_frees = g_tree_value_frees = 0;
  mx_tree* t = mx_tree_new(
      mx_int32_compare, [](void* p) { ++g_tree_key_frees, delete static_cast<int32_t*>(p); },
      [](void* p) { ++g_tree_value_frees, delete static_cast<int32_t*>(p); });
  int32_t* k1 = new int32_t(1);
  mx_tree_insert(t, k1, new int32_t(100));
  mx_tree_insert(t, new int32_t(1), new int32_t(200));
  EXPECT_EQ(g_tree_key_frees, 1);
  EXPECT_EQ(g_tree_value_frees, 1);
  void* key;
  EXPECT_EQ(*static_cast<int32_t*>(mx_tree_first(t, &key)), 200);
  EXPECT_EQ(key, k1);  // the stored key stays
  mx_tree_free(t);
  EXPECT_EQ(g_tree_key_frees, 2);
  EXPECT_EQ(g_tree_value_frees, 2);
}

struct Item {
  int32_t index;
  int value;
};

TEST(MxHeap, PopsInOrderWithIndexMinusOne) {
  mx_heap h;
  mx_heap_init(
      &h,
      [](const void* a, const void* b) {
        return static_cast<const Item*>(b)->value < static_cast<const Item*>(a)->value;
      },
      nullptr);
  EXPECT_EQ(mx_heap_pop(&h), nullptr);
  std::mt19937 rng(11);
  std::vector<Item> items(100);
  for (auto& it : items) {
    it.value = static_cast<int>(rng() % 50);
    ASSERT_EQ(mx_heap_push(&h, &it), 0);
  }
  EXPECT_EQ(h.cap, 128u);
  for (uint32_t i = 0; i < h.count; ++i)
    EXPECT_EQ(static_cast<Item*>(h.items[i])->index, static_cast<int32_t>(i));
  int last = -1;
  while (Item* it = static_cast<Item*>(mx_heap_pop(&h))) {
    EXPECT_GE(it->value, last);
    EXPECT_EQ(it->index, -1);
    last = it->value;
  }
  mx_heap_dispose(&h);
}

}  // namespace
