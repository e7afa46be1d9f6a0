// The search result models and the chat-record row: strict kinds, copies and
// malformed input.
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "models/local_search_result.h"
#include "models/request/search_info_request.h"
#include "models/search_response_simple/info.h"
#include "models/search_response_simple/search_response_simple.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(SearchModels, InfoIsStrictAndWritesItsTwelveKeys) {
  const Info info = Info::fromJson(Json::parse(
      R"({"uri":"a@d1","name":"A","hit":["x"],"resultType":1,"todoType":null,"extra":true})"));
  EXPECT_EQ(info.uri, "a@d1");
  EXPECT_EQ(*info.hit, std::vector<std::string>{"x"});
  EXPECT_FALSE(info.todoType);
  EXPECT_EQ(info.toJson().dump(),
            R"({"content":null,"icon":null,"label":null,"name":"A","pinyin":null,)"
            R"("zorviname":null,"uri":"a@d1","hit":["x"],"todoType":null,"groupId":null,)"
            R"("groupLabel":null,"resultType":1})");
  for (const char* bad : {R"({"uri":5})", R"({"hit":"x"})", R"({"resultType":"1"})",
                          R"({"todoType":1.5})", R"([1])"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Info::fromJson(Json::parse(bad)), JsonConvertError);
  }
}

TEST(SearchModels, CopyWithReplacesOnlyWhatIsGiven) {
  Info info;
  info.uri = "a@d1";
  info.groupId = "old";
  info.recoderEntity = std::make_shared<ConverstationRecoderEntity>();
  const Info same = info.copyWith();
  EXPECT_EQ(same.toJson(), info.toJson());
  EXPECT_EQ(same.recoderEntity, info.recoderEntity);
  const Info changed = info.copyWith("Q01", "联系人", 1, std::vector<std::string>{"h"}, "a@d1");
  EXPECT_EQ(changed.groupId, "Q01");
  EXPECT_EQ(changed.groupLabel, "联系人");
  EXPECT_EQ(changed.resultType, 1);
  EXPECT_EQ(changed.zorviname, "a@d1");
  EXPECT_EQ(changed.uri, "a@d1");
  EXPECT_EQ(changed.recoderEntity, info.recoderEntity);
}

TEST(SearchModels, SectionsReadTheirEntriesStrictly) {
  const auto section = SearchResponseSimple::fromJson(
      Json::parse(R"({"groupId":"Q01","groupPriority":2,"hasMore":true,"info":[{"uri":"a@d1"}]})"));
  ASSERT_TRUE(section.info);
  EXPECT_EQ(section.info->at(0).uri, "a@d1");
  EXPECT_EQ(section.toJson()["info"][0]["uri"], "a@d1");
  EXPECT_EQ(section.toJson().size(), 8u);
  for (const char* bad : {R"({"groupPriority":"1"})", R"({"hasMore":1})", R"({"info":[1]})",
                          R"({"info":{"uri":"a"}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(SearchResponseSimple::fromJson(Json::parse(bad)), JsonConvertError);
  }
  SearchInfoRequest request;
  request.start = "0";
  request.key = "k";
  EXPECT_EQ(request.toJson().dump(),
            R"({"start":"0","length":null,"key":"k","zorviId":null,"action":null})");
}

TEST(SearchModels, RecordRowsNeedTheirKeysAndFallBackOnTheRest) {
  const Json row = Json::parse(
      R"({"type":1,"msgid":"m","xmppid":"c","m_from":"f","last_update_time":5,"content":"t",)"
      R"("name":null,"status":null})");
  const LocalSearchResult r = LocalSearchResult::fromJson(row);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.direction, 0);
  EXPECT_FALSE(r.platform);
  EXPECT_TRUE(r.fromRecordSearch);
  for (const char* key : {"type", "msgid", "xmppid", "m_from", "last_update_time", "content"}) {
    SCOPED_TRACE(key);
    Json missing = row;
    missing.erase(key);
    EXPECT_THROW(LocalSearchResult::fromJson(missing), JsonConvertError);
  }
  Json wrong = row;
  wrong["type"] = "1";
  EXPECT_THROW(LocalSearchResult::fromJson(wrong), JsonConvertError);
  Json video = row;
  video["type"] = 32;
  video["extend_info"] = "{oops";
  EXPECT_THROW(LocalSearchResult::fromJson(video), JsonConvertError);
}

// The body a record row carries comes from its extension data, by type.
TEST(SearchModels, RecordRowsAttachTheirBodyByType) {
  struct Case {
    const char* name;
    std::int64_t type;
    const char* extendInfo;
    bool video;
    bool file;
  };
  const Case cases[] = {
      {"video", 32, R"({"FileUrl":"http://v/1.mp4","Width":640})", true, false},
      {"https file", 5, R"({"FileName":"a.pdf","HttpUrl":"https://f/a.pdf"})", false, true},
      {"plain http file", 5, R"({"FileName":"a.pdf","HttpUrl":"http://f/a.pdf"})", false, false},
      {"file without extension data", 5, "", false, false},
      {"text", 1, R"({"HttpUrl":"https://f/a.pdf"})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json row = Json::parse(
        R"({"msgid":"m9","xmppid":"c","m_from":"f","last_update_time":5,"content":"t"})");
    row["type"] = c.type;
    row["extend_info"] = c.extendInfo;
    const LocalSearchResult r = LocalSearchResult::fromJson(row);
    EXPECT_EQ(r.videoModel.has_value(), c.video);
    EXPECT_EQ(r.fileModel.has_value(), c.file);
    if (r.videoModel) {
      EXPECT_EQ(r.videoModel->msgId, "m9");
      EXPECT_EQ(r.videoModel->width, "640");
    }
    if (r.fileModel) {
      EXPECT_EQ(r.fileModel->msgId, "m9");
      EXPECT_EQ(r.fileModel->fileName, "a.pdf");
    }
  }
}

}  // namespace
