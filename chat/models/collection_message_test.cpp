// The favourites record: read from a message row's map and from what the
// server lists, its defaults, unusable values, and the record it writes.
#include "models/collection_message.h"

#include "provider/dialogue_provider.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

TEST(CollectionMessage, ReadsItsKeysAndFallsBackToItsDefaults) {
  struct Case {
    const char* name;
    Json map;
    std::int64_t id, type, collectionDate, platform, conversationType;
    std::optional<std::int64_t> lastUpdateTime;
  };
  const std::vector<Case> cases = {
      {"nothing given", Json::object(), 0, 1, 0, 0, 0, std::nullopt},
      {"nulls",
       {{"id", nullptr}, {"type", nullptr}, {"platform", nullptr}},
       0,
       1,
       0,
       0,
       0,
       std::nullopt},
      {"numbers",
       {{"id", 7},
        {"type", 5},
        {"collectionDate", 1765000000123},
        {"platform", 3},
        {"conversationType", 1},
        {"lastUpdateTime", 1765000000000}},
       7,
       5,
       1765000000123,
       3,
       1,
       1765000000000},
      {"numbers as text",
       {{"id", "12"}, {"type", "64"}, {"lastUpdateTime", "99"}},
       12,
       64,
       0,
       0,
       0,
       99},
      {"unusable values",
       {{"id", "x"},
        {"type", true},
        {"platform", Json::object()},
        {"conversationType", "0x1"},
        {"lastUpdateTime", Json::array()}},
       0,
       1,
       0,
       0,
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CollectionMessage m = CollectionMessage::fromJson(c.map);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.collectionDate, c.collectionDate);
    EXPECT_EQ(m.platform, c.platform);
    EXPECT_EQ(m.conversationType, c.conversationType);
    EXPECT_EQ(m.lastUpdateTime, c.lastUpdateTime);
  }
  EXPECT_ANY_THROW(CollectionMessage::fromJson(Json::array()));
}

TEST(CollectionMessage, MadeFromAMessageRowAndWrittenInItsOwnOrder) {
  DialogueProvider row;
  row.msgid = "m1";
  row.xmppid = "team@conference.d1";
  row.mFrom = "bob@d1";
  row.name = "Bob";
  row.headsrc = "https://h/bob.png";
  row.type = 3;
  row.lastUpdateTime = 1765000000000;
  row.content = "[obj type=\"image\" value=\"https://h/p.png\" width=1 height=2]";
  row.extendInfo = "";
  row.platform = 2;
  row.conversationType = 1;
  row.progress = 40;
  CollectionMessage m = CollectionMessage::fromJson(row.toJson());
  m.collectionDate = 1765000000999;
  const Json out = m.toJson();
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items())
    keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "type", "msgid", "xmppid", "mFrom", "name", "headsrc",
                                      "lastUpdateTime", "content", "extendInfo", "collectionDate",
                                      "platform", "progress", "conversationType"}));
  EXPECT_EQ(out["id"], 0);
  EXPECT_EQ(out["type"], 3);
  EXPECT_EQ(out["msgid"], "m1");
  EXPECT_EQ(out["xmppid"], "team@conference.d1");
  EXPECT_EQ(out["mFrom"], "bob@d1");
  EXPECT_EQ(out["name"], "Bob");
  EXPECT_EQ(out["headsrc"], "https://h/bob.png");
  EXPECT_EQ(out["lastUpdateTime"], 1765000000000);
  EXPECT_EQ(out["content"], *row.content);
  EXPECT_EQ(out["extendInfo"], "");
  EXPECT_EQ(out["collectionDate"], 1765000000999);
  EXPECT_EQ(out["platform"], 2);
  EXPECT_EQ(out["progress"], 40.0);
  EXPECT_EQ(out["conversationType"], 1);

  // An item of the server's list: absent texts are written as null, and the
  // record reads back the same.
  const CollectionMessage listed =
      CollectionMessage::fromJson(Json{{"msgId", "fav1"}, {"content", "collected"}, {"id", 4}});
  const Json written = listed.toJson();
  EXPECT_TRUE(written["msgid"].is_null());
  EXPECT_TRUE(written["progress"].is_null());
  EXPECT_EQ(written["content"], "collected");
  EXPECT_EQ(CollectionMessage::fromJson(written).toJson(), written);
}

}  // namespace
