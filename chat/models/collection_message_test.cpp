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
                                      "platform", "conversationType", "progress"}));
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
  EXPECT_EQ(out["progress"], 40.0);  // the row writes it as a real number
  EXPECT_EQ(out["conversationType"], 1);

  // An item of the server's list: absent texts are written as null, and the
  // record reads back the same.
  const CollectionMessage listed =
      CollectionMessage::fromJson(Json{{"msgId", "fav1"}, {"content", "collected"}, {"id", 4}});
  const Json written = listed.toJson();
  EXPECT_TRUE(written["msgid"].is_null());
  EXPECT_EQ(written["progress"], 0.0);
  EXPECT_TRUE(written["lastUpdateTime"].is_null());
  EXPECT_EQ(written["content"], "collected");
  EXPECT_EQ(CollectionMessage::fromJson(written).toJson(), written);
}

TEST(CollectionMessage, ProgressAndTheDerivedDescriptions) {
  const std::string https = "https://h/f/plan.pdf";
  const Json file{{"FILEMD5", "ab"}, {"FileName", "plan.pdf"}, {"HttpUrl", https}};
  const Json plainFile{{"FileName", "plan.pdf"}, {"HttpUrl", "http://h/f/plan.pdf"}};
  const Json video{{"FileName", "clip.mp4"},
                   {"Width", "640"},
                   {"Height", "480"},
                   {"FileUrl", "https://h/v.mp4"}};
  const std::string pic = "[obj type=\"image\" value=\"https://h/p.png\" width=4 height=3]";
  const std::string plainPic = "[obj type=\"image\" value=\"http://h/p.png\" width=4]";
  struct Case {
    const char* name;
    Json map;
    double progress;
    bool file, video;
    std::optional<std::size_t> images;  // none: no image list
  };
  const std::vector<Case> cases = {
      {"real progress", {{"type", 5}, {"progress", 45.5}}, 45.5, false, false, std::nullopt},
      {"whole progress", {{"type", 5}, {"progress", 45}}, 0.0, false, false, std::nullopt},
      {"progress as text", {{"progress", "45.5"}}, 0.0, false, false, std::nullopt},
      {"https file", {{"type", 5}, {"extendInfo", file.dump()}}, 0.0, true, false, std::nullopt},
      {"plain http file",
       {{"type", 5}, {"extendInfo", plainFile.dump()}},
       0.0,
       false,
       false,
       std::nullopt},
      {"file without a description, with a picture",
       {{"type", 5}, {"content", pic}},
       0.0,
       false,
       false,
       1},
      {"video", {{"type", 32}, {"extendInfo", video.dump()}}, 0.0, false, true, std::nullopt},
      {"video whose description is not JSON",
       {{"type", 32}, {"extendInfo", "{clip"}},
       0.0,
       false,
       false,
       std::nullopt},
      {"text with a picture among words", {{"content", "look " + pic}}, 0.0, false, false, 1},
      {"text whose only picture is not https", {{"content", plainPic}}, 0.0, false, false, 0},
      {"text without pictures", {{"content", "just words"}}, 0.0, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json map = c.map;
    map["msgid"] = "m9";
    const CollectionMessage m = CollectionMessage::fromJson(map);
    EXPECT_EQ(m.progress, c.progress);
    EXPECT_EQ(m.fileModel.has_value(), c.file);
    EXPECT_EQ(m.videoModel.has_value(), c.video);
    if (m.fileModel) {
      EXPECT_EQ(m.fileModel->msgId, "m9");
      EXPECT_EQ(m.fileModel->fileName, "plan.pdf");
    }
    if (m.videoModel) {
      EXPECT_EQ(m.videoModel->msgId, "m9");
      EXPECT_EQ(m.videoModel->width, "640");
    }
    ASSERT_EQ(m.imageModels.has_value(), c.images.has_value());
    if (c.images) {
      ASSERT_EQ(m.imageModels->size(), *c.images);
      if (*c.images) {
        EXPECT_EQ(m.imageModels->front().value, "https://h/p.png");
        EXPECT_EQ(m.imageModels->front().width, "4");
        EXPECT_EQ(m.imageModels->front().height, "3");
      }
    }
    EXPECT_FALSE(m.contentItems.empty());
    // The derived fields never travel.
    const Json out = m.toJson();
    EXPECT_EQ(out.size(), 14u);
    for (const char* derived : {"fileModel", "videoModel", "imageModels", "contentItems"})
      EXPECT_FALSE(out.contains(derived)) << derived;
  }
  // The parts of the content, as the text helper splits it.
  const CollectionMessage mixed = CollectionMessage::fromJson(Json{{"content", "look " + pic}});
  ASSERT_EQ(mixed.contentItems.size(), 2u);
  EXPECT_EQ(mixed.contentItems[0].type(), "text");
  EXPECT_EQ(mixed.contentItems[1].type(), "image");
}

}  // namespace
