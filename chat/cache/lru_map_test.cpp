#include "cache/cache_data.h"

#include <gtest/gtest.h>

namespace {

TEST(LruMap, DropsTheLeastRecentlyUsedEntry) {
  LruMap<int, int> m(3);
  m.put(1, 10);
  m.put(2, 20);
  m.put(3, 30);
  EXPECT_EQ(m.get(1), 10);  // 1 is now the most recent
  m.put(2, 21);             // an update is a use, not a new key
  m.put(4, 40);             // evicts 3, the least recently used
  EXPECT_FALSE(m.contains(3));
  EXPECT_EQ(m.get(2), 21);
  EXPECT_EQ(m.size(), 3u);
  m.remove(1);
  m.put(5, 50);
  EXPECT_TRUE(m.contains(4));
  EXPECT_EQ(m.size(), 3u);
}

TEST(CacheData, TheCardCacheHolds500) {
  auto& cache = CacheData::nickCache;
  cache.clear();
  for (int i = 0; i < 500; ++i)
    cache.put(QString::number(i), nullptr);
  cache.get("0");
  cache.put("500", nullptr);  // the 501st distinct card
  EXPECT_TRUE(cache.contains("0"));
  EXPECT_FALSE(cache.contains("1"));
  EXPECT_EQ(cache.size(), 500u);
  cache.clear();
  EXPECT_EQ(CacheData::resizeImage.capacity(), 2000u);
}

}  // namespace
