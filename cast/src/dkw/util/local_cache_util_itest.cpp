#include "dkw/util/local_cache_util.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <string>

#include "base/net/net_test_support.h"
#include "base/store/store.h"
#include "dkw/util/helper_settings.h"
#include "peers/harness/temp_dir.h"

namespace lumora::platform_helper {
namespace {

class LocalCacheTest : public ::testing::Test {
 protected:
  std::unique_ptr<LocalCacheUtil> Open() {
    return std::make_unique<LocalCacheUtil>(dir_.path(), "cache", "session");
  }
  // Writes rows into the cache's table by hand.
  void PutRows(const std::string& text, const std::string& check) {
    auto store = base::NewStoreService();
    ASSERT_EQ(store->Init(dir_.path(), "cache", "session"), base::kStoreOk);
    ASSERT_EQ(store->Put(kConfigKey, Json::Value(text)), base::kStoreOk);
    ASSERT_EQ(store->Put(kMd5Key, Json::Value(check)), base::kStoreOk);
  }
  std::string StoredText() {
    auto store = base::NewStoreService();
    store->Init(dir_.path(), "cache", "session");
    Json::Value v;
    store->Get(kConfigKey, v);
    return v.isString() ? v.asString() : std::string();
  }

  peers::TempDir dir_{"local-cache"};
};

TEST_F(LocalCacheTest, FlushAndReloadGiveAnEqualDocument) {
  auto cache = Open();
  cache->Get("dkwuid") = "u-1";
  (*cache)["recovery.enter_time"] = Json::Int64(1700000000123);
  cache->Get("nested")["list"].append("\xe4\xb8\xad");
  ASSERT_TRUE(cache->FlushToLocalCache());
  EXPECT_EQ(StoredText(),
            "{\"dkwuid\":\"u-1\",\"nested\":{\"list\":[\"\\u4e2d\"]},"
            "\"recovery.enter_time\":1700000000123}");

  auto again = Open();
  ASSERT_TRUE(again->LoadCache());
  EXPECT_EQ(again->document(), cache->document());
  EXPECT_TRUE(again->IsMember("dkwuid"));
  EXPECT_FALSE(again->IsMember("username"));
}

TEST_F(LocalCacheTest, DamagedOrForeignRowsAreRefused) {
  auto writer = Open();
  writer->Get("token") = "abc";
  writer->FlushToLocalCache();
  const std::string text = StoredText();
  const std::string check = CacheCheckValue(text);

  struct Case {
    const char* name;
    std::string text;
    std::string check;
  };
  std::string edited = text;
  edited[edited.find("abc")] = 'x';
  const Case cases[] = {
      {"one changed character", edited, check},
      {"check value of other text", text, CacheCheckValue(text + " ")},
      {"check value one byte short", text, check.substr(0, check.size() - 1)},
      {"empty text", "", check},
      {"empty check", text, ""},
      {"matching check over text that is not JSON", "{\"token\":", CacheCheckValue("{\"token\":")},
      {"matching check over nested too deep", std::string(3000, '['),
       CacheCheckValue(std::string(3000, '['))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutRows(c.text, c.check);
    auto cache = Open();
    // A damaged document is a fault, said as an error.
    const auto lines = base::testing::LogLinesWhile([&] { EXPECT_FALSE(cache->LoadCache()); });
    EXPECT_FALSE(cache->nothing_stored());
    EXPECT_EQ(base::testing::LinesAt(lines, "E", "load config failed"), 1);
    EXPECT_TRUE(cache->document().isNull());
  }

  // Written with another check constant: refused until the same constant is set again.
  PutRows(text, check);
  HelperSettings saved = GetHelperSettings();
  HelperSettings other = saved;
  other.cache_check_constant = "00000000-0000-4000-8000-000000000000";
  SetHelperSettings(other);
  EXPECT_FALSE(Open()->LoadCache());
  SetHelperSettings(saved);
  EXPECT_TRUE(Open()->LoadCache());
}

TEST_F(LocalCacheTest, FreshInstanceMembersAndTruncate) {
  auto fresh = Open();
  // First run: no rows. Nothing kept yet is information, not an error.
  const auto lines = base::testing::LogLinesWhile([&] { EXPECT_FALSE(fresh->LoadCache()); });
  EXPECT_TRUE(fresh->nothing_stored());
  EXPECT_EQ(base::testing::LinesAt(lines, "I", "load config failed"), 1);
  EXPECT_EQ(base::testing::LinesAt(lines, "E", "load config failed"), 0);
  EXPECT_FALSE(fresh->IsMember("a"));
  EXPECT_TRUE(fresh->Get("a").isNull());
  EXPECT_TRUE(fresh->document().isObject());
  EXPECT_EQ(fresh->document().size(), 1u);
  EXPECT_TRUE(fresh->IsMember("a"));

  fresh->Get("a") = 1;
  fresh->FlushToLocalCache();
  EXPECT_TRUE(fresh->Truncate());
  EXPECT_EQ(fresh->document()["a"].asInt(), 1);  // the truncating instance keeps its document
  EXPECT_FALSE(Open()->LoadCache());

  // A document that is valid JSON but not an object is replaced by an object on first use.
  PutRows("[1,2]", CacheCheckValue("[1,2]"));
  auto array = Open();
  ASSERT_TRUE(array->LoadCache());
  EXPECT_FALSE(array->IsMember("0"));
  array->Get("k") = "v";
  EXPECT_TRUE(array->IsMember("k"));
}

TEST_F(LocalCacheTest, StoreThatCannotOpenFailsQuietly) {
  // A plain file where the folder should be.
  FILE* f = fopen(dir_.file("not-a-folder").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  LocalCacheUtil cache(dir_.file("not-a-folder"), "cache", "session");
  cache.Get("a") = 1;
  EXPECT_TRUE(cache.FlushToLocalCache());
  EXPECT_FALSE(cache.LoadCache());
  EXPECT_TRUE(cache.Truncate());
}

}  // namespace
}  // namespace lumora::platform_helper
