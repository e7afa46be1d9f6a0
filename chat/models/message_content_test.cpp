// The JSON texts that travel inside a message and the server's history
// entries: their quirks, key orders and round trips.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/dbmodel/message_file_model.h"
#include "models/dbmodel/message_image_model.h"
#include "models/dbmodel/message_video_model.h"
#include "models/extend_message_entity.h"
#include "models/meeting_remind_entity.h"
#include "models/result/chat_message_entity.h"
#include "models/result/group_message_entity.h"
#include "models/result/revoke_info.h"
#include "models/share_message_entity.h"
#include "models/transpond_message/transpond_message_entity.h"

namespace {

Json parseContent(const char* text) {
  return Json::parse(text);
}

TEST(ExtendMessageEntity, Showas667TakesTheText667OrABoolean) {
  struct Row {
    const char* value;
    bool failure;
    bool expected;
  };
  const Row rows[] = {
      {R"("667")", false, true}, {R"("666")", false, false}, {R"("")", false, false},
      {"true", false, true},     {"false", false, false},    {"667", true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    Json map = Json::object();
    map["showas667"] = Json::parse(r.value);
    if (r.failure) {
      EXPECT_THROW(fromJsonAsT<ExtendMessageEntity>(map), JsonTypeError);
    } else {
      EXPECT_EQ(fromJsonAsT<ExtendMessageEntity>(map).showas667, r.expected);
    }
  }
}

TEST(ExtendMessageEntity, DefaultsAndKeyOrder) {
  EXPECT_EQ(ExtendMessageEntity().toJson().dump(),
            R"({"desc":"","title":"","linkurl":"","img":"","reacturl":"","showbar":true,)"
            R"("auth":true,"showas667":false,"mobileurl":""})");
  EXPECT_THROW(fromJsonAsT<ExtendMessageEntity>(parseContent(R"({"reacturl":1})")), JsonTypeError);
  EXPECT_THROW(fromJsonAsT<ExtendMessageEntity>(parseContent(R"({"showbar":1})")), JsonTypeError);
  EXPECT_EQ(fromJsonAsT<ExtendMessageEntity>(parseContent(R"({"title":12})")).title, "12");
}

const char* kRecordMessage = R"({"type":1,"direction":0,"status":2,"read_flag":2,
  "msgid":"m1","xmppid":"bob@corp","m_from":"bob@corp","name":"Bob","headsrc":"https://a/b.png",
  "last_update_time":1700000000000,"platform":3,"content":"hello","extend_info":"",
  "backup_info":""})";

TEST(TranspondMessageEntity, ReadsByItsOwnRules) {
  TranspondMessageEntity e;
  e.title = "old";
  e.showbar = false;
  e.isNewTranspond = true;
  e.fromJson(parseContent(R"({"showbar":"TRUE","auth":1,"showas667":"667","viewId":null})"));
  EXPECT_EQ(e.title, "");  // reset, then missing: the empty text
  EXPECT_EQ(e.showbar, false);
  EXPECT_EQ(e.auth, false);
  EXPECT_EQ(e.showas667, false);  // the boolean value rule, not the card's "667" rule
  EXPECT_FALSE(e.viewId.has_value());
  EXPECT_EQ(e.isNewTranspond, true);  // not read: left as it was

  e.fromJson(parseContent(R"({"showbar":"true","auth":"false","showas667":true})"));
  EXPECT_EQ(e.showbar, true);
  EXPECT_EQ(e.auth, false);
  EXPECT_EQ(e.showas667, true);

  EXPECT_THROW(TranspondMessageEntity().fromJson(parseContent(R"({"title":5})")), JsonTypeError);
  EXPECT_THROW(TranspondMessageEntity().fromJson(parseContent(R"({"viewId":5})")), JsonTypeError);
  EXPECT_THROW(TranspondMessageEntity().fromJson(parseContent(R"({"isNewTranspond":"true"})")),
               JsonTypeError);
}

TEST(TranspondMessageEntity, RecordRoundTripInKeyOrder) {
  TranspondMessageEntity e;
  e.fromJson(Json::parse(std::string(R"({"title":"Chat record","desc":"点击查看全部",
      "linkurl":"https://r/x","isNewTranspond":true,"viewId":"v1","descTranspond":"Bob: hello",
      "linkUrlTranspond":null,"fileMD5Transpond":"0cc175b9c0f1b6a831c399e269772661",
      "extendInfo":[)") + kRecordMessage +
                         "]}"));
  const std::string written = e.toJson().dump();
  EXPECT_EQ(written.substr(0, written.find("\"extendInfo\"")),
            R"({"title":"Chat record","desc":"点击查看全部","linkurl":"https://r/x","img":"",)"
            R"("mobileurl":"","reacturl":"","showbar":true,"auth":true,"showas667":false,)"
            R"("isNewTranspond":true,"linkUrlTranspond":null,)"
            R"("fileMD5Transpond":"0cc175b9c0f1b6a831c399e269772661",)"
            R"("descTranspond":"Bob: hello","viewId":"v1",)");
  ASSERT_TRUE(e.extendInfo.has_value());
  ASSERT_EQ(e.extendInfo->size(), 1u);
  EXPECT_EQ((*e.extendInfo)[0].name, "Bob");

  TranspondMessageEntity back;
  back.fromJson(Json::parse(written));
  EXPECT_EQ(back.toJson().dump(), written);

  TranspondMessageEntity none;
  EXPECT_EQ(none.toJson()["extendInfo"].dump(), "null");
}

TEST(TranspondMessageEntity, FileNameOfTheRecordListBecomesAPlainName) {
  const struct {
    const char* given;
    const char* kept;
  } rows[] = {
      {"0cc175b9c0f1b6a831c399e269772661", "0cc175b9c0f1b6a831c399e269772661"},
      {"../../.config/autostart/x.desktop", "x.desktop"},
      {"..\\..\\evil", "evil"},
      {"..", ""},
      {"a\nb\x01", "ab"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.given);
    Json map = Json::object();
    map["fileMD5Transpond"] = r.given;
    TranspondMessageEntity e;
    e.fromJson(map);
    EXPECT_EQ(e.fileMD5Transpond, r.kept);
  }
}

TEST(TranspondMessageEntity, AMessageWithoutARequiredKeyFailsTheRecord) {
  Json message = Json::parse(kRecordMessage);
  message.erase("headsrc");
  Json record = Json::object();
  record["extendInfo"] = Json::array({message});
  EXPECT_THROW(TranspondMessageEntity().fromJson(record), JsonTypeError);
}

TEST(TranspondExtendEntity, RequiredKeysAndExactKinds) {
  const char* keys[] = {
      "type", "direction", "status",  "read_flag",        "msgid",       "xmppid",     "m_from",
      "name", "headsrc",   "content", "last_update_time", "extend_info", "backup_info"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    Json missing = Json::parse(kRecordMessage);
    missing.erase(key);
    EXPECT_THROW(TranspondExtendEntity().fromJson(missing), JsonTypeError);
    Json wrong = Json::parse(kRecordMessage);
    wrong[key] = wrong[key].is_string() ? Json(1) : Json("1");
    EXPECT_THROW(TranspondExtendEntity().fromJson(wrong), JsonTypeError);
  }
  Json noPlatform = Json::parse(kRecordMessage);
  noPlatform.erase("platform");
  TranspondExtendEntity row;
  row.fromJson(noPlatform);
  EXPECT_FALSE(row.platform.has_value());
}

TEST(TranspondExtendEntity, RoundTripSetsTheRecordSearchMark) {
  TranspondExtendEntity row;
  row.fromJson(Json::parse(kRecordMessage));
  EXPECT_TRUE(row.fromRecordSearch);
  const Json written = row.toJson();
  EXPECT_EQ(written.dump(),
            R"({"type":1,"direction":0,"status":2,"read_flag":2,"msgid":"m1","xmppid":"bob@corp",)"
            R"("m_from":"bob@corp","name":"Bob","headsrc":"https://a/b.png",)"
            R"("last_update_time":1700000000000,"platform":3,"content":"hello","extend_info":"",)"
            R"("backup_info":"","fromRecordSearch":true})");
  TranspondExtendEntity back;
  back.fromJson(written);
  EXPECT_EQ(back.toJson().dump(), written.dump());
}

TEST(TranspondExtendEntity, AttachesFileAndVideoBodies) {
  Json file = Json::parse(kRecordMessage);
  file["type"] = 5;
  file["extend_info"] = R"({"FILEID":"f","FileName":"a.pdf","HttpUrl":"http://plain/a.pdf"})";
  TranspondExtendEntity plain;
  plain.fromJson(file);
  EXPECT_FALSE(plain.fileModel.has_value());

  file["extend_info"] = R"({"FILEID":"f","FileName":"a.pdf","HttpUrl":"https://safe/a.pdf"})";
  TranspondExtendEntity secure;
  secure.fromJson(file);
  ASSERT_TRUE(secure.fileModel.has_value());
  EXPECT_EQ(secure.fileModel->msgId, "m1");
  EXPECT_EQ(secure.fileModel->fileName, "a.pdf");

  Json video = Json::parse(kRecordMessage);
  video["type"] = 32;
  video["extend_info"] = R"({"FileName":"v.mp4","Width":640})";
  TranspondExtendEntity v;
  v.fromJson(video);
  ASSERT_TRUE(v.videoModel.has_value());
  EXPECT_EQ(v.videoModel->msgId, "m1");
  EXPECT_EQ(v.videoModel->width, "640");

  video["extend_info"] = "{not json";
  EXPECT_THROW(TranspondExtendEntity().fromJson(video), JsonFormatError);
}

TEST(TranspondExtendEntity, PartsAndHttpsPicturesOfTheContent) {
  Json text = Json::parse(kRecordMessage);
  text["content"] =
      "a [obj type=\"image\" value=\"https://h/p.png\" width=1 height=2] b "
      "[obj type=\"image\" value=\"/home/u/p.png\" width=3 height=4]";
  TranspondExtendEntity row;
  row.fromJson(text);
  ASSERT_TRUE(row.mixContent);
  ASSERT_EQ(row.mixContent->size(), 4u);
  EXPECT_EQ((*row.mixContent)[1].value("value"), "https://h/p.png");
  ASSERT_TRUE(row.imageModels.has_value());
  ASSERT_EQ(row.imageModels->size(), 1u);
  EXPECT_EQ(row.imageModels->front().value, "https://h/p.png");
  EXPECT_EQ(row.imageModels->front().width, "1");

  TranspondExtendEntity plain;
  plain.fromJson(Json::parse(kRecordMessage));
  ASSERT_TRUE(plain.mixContent);
  EXPECT_EQ(plain.mixContent->size(), 1u);
  EXPECT_FALSE(plain.imageModels.has_value()) << "no picture element, no list";
}

TEST(MessageVideoModel, ReadsEveryKeyByItsRule) {
  MessageVideoModel m;
  m.fromJson(parseContent(R"({"Width":640,"Height":"480","ThumbName":7,"fileMd5":null,
                       "FileName":"../Downloads/../../v.mp4","FileUrl":"https://v/v.mp4"})"));
  EXPECT_EQ(m.width, "640");
  EXPECT_EQ(m.height, "480");
  EXPECT_EQ(m.duration, "");
  EXPECT_EQ(m.fileName, "v.mp4");
  EXPECT_EQ(m.thumbName.get().dump(), "7");
  EXPECT_EQ(m.toJson().dump(),
            R"({"ThumbUrl":null,"ThumbName":7,"FileName":"v.mp4","Width":"640","Height":"480",)"
            R"("FileSize":null,"Duration":"","FileUrl":"https://v/v.mp4","fileMd5":null,)"
            R"("LocalVideoOutPath":null})");
  m.fromJson(parseContent(R"({"Duration":12000})"));
  EXPECT_EQ(m.duration, "12000");
  EXPECT_FALSE(m.width.has_value());  // read without presence test
  EXPECT_THROW(MessageVideoModel().fromJson(parseContent(R"({"Width":6.5})")), JsonTypeError);
  EXPECT_THROW(MessageVideoModel().fromJson(parseContent(R"({"FileUrl":1})")), JsonTypeError);
}

TEST(MessageFileModel, ReadsWithoutPresenceTestAndWritesItsSixKeys) {
  MessageFileModel m;
  m.msgId = "kept";
  m.downloadProgress = 50;
  m.fileName = "old.txt";
  m.fromJson(parseContent(R"({"FILEID":"id","FileSize":"12","HttpUrl":"https://f/x"})"));
  EXPECT_FALSE(m.fileName.has_value());
  EXPECT_EQ(m.downloadProgress, 0);
  EXPECT_EQ(m.msgId, "kept");
  EXPECT_EQ(m.toJson().dump(), R"({"FILEID":"id","FILEMD5":null,"FileName":null,"FileSize":"12",)"
                               R"("HttpUrl":"https://f/x","LocalFilePath":null})");
  EXPECT_THROW(MessageFileModel().fromJson(parseContent(R"({"FileSize":12})")), JsonTypeError);
}

TEST(MessageImageModel, SixTextKeys) {
  MessageImageModel m;
  m.fromJson(
      parseContent(R"({"type":"image","value":"https://i/1.png","width":"10","height":"20"})"));
  EXPECT_EQ(m.toJson().dump(),
            R"({"type":"image","value":"https://i/1.png","width":"10","height":"20",)"
            R"("msgId":null,"lastUpdateTime":null})");
  EXPECT_THROW(MessageImageModel().fromJson(parseContent(R"({"width":10})")), JsonTypeError);
}

TEST(MeetingRemindEntity, FromText) {
  auto empty = MeetingRemindEntity::fromJson("");
  EXPECT_EQ(empty.title, "");
  EXPECT_EQ(empty.url, "");
  EXPECT_EQ(empty.keyValues.get().dump(), "[]");
  EXPECT_EQ(empty.params.get().dump(), "{}");

  auto full = MeetingRemindEntity::fromJson(
      R"({"title":"Weekly","url":"https://m/x?","keyValues":[{"Room":"3F"}],"params":{"id":"77"}})");
  EXPECT_EQ(full.title, "Weekly");
  EXPECT_EQ(full.keyValues.get()[0]["Room"], "3F");
  EXPECT_EQ(full.params.get()["id"], "77");

  auto nulls = MeetingRemindEntity::fromJson(R"({"title":null,"keyValues":null})");
  EXPECT_EQ(nulls.title, "");
  EXPECT_EQ(nulls.keyValues.get().dump(), "[]");

  EXPECT_THROW(MeetingRemindEntity::fromJson("[1,2]"), JsonTypeError);
  EXPECT_THROW(MeetingRemindEntity::fromJson("{\"title\":"), JsonFormatError);
  EXPECT_THROW(MeetingRemindEntity::fromJson(R"({"title":1})"), JsonTypeError);
  EXPECT_THROW(MeetingRemindEntity::fromJson(R"({"keyValues":{}})"), JsonTypeError);
  EXPECT_THROW(MeetingRemindEntity::fromJson(R"({"params":[]})"), JsonTypeError);
}

TEST(ShareMessageEntity, WritesItsFiveKeysInOrder) {
  ShareMessageEntity s;
  s.d = 1;
  s.b = R"({"FILEID":"f"})";
  s.t = 5;
  s.s = 1700000000000;
  EXPECT_EQ(s.toJson().dump(),
            R"({"d":1,"b":"{\"FILEID\":\"f\"}","t":5,"s":1700000000000,"n":null})");
}

TEST(RevokeInfo, StrictIntegers) {
  auto r =
      fromJsonAsT<RevokeInfo>(parseContent(R"({"fromId":"a@corp","msgType":"1","fromPlat":3})"));
  EXPECT_EQ(r.msgType, 1);
  EXPECT_EQ(r.fromPlat, 3);
  EXPECT_THROW(fromJsonAsT<RevokeInfo>(parseContent(R"({"msgType":"x"})")), JsonFormatError);
  EXPECT_THROW(fromJsonAsT<RevokeInfo>(parseContent(R"({"msgType":1.5})")), JsonTypeError);
  EXPECT_EQ(r.toJson().dump(),
            R"({"fromId":"a@corp","message":null,"originalMessage":null,"messageId":null,)"
            R"("msgType":1,"fromPlat":3})");
}

TEST(HistoryEntities, ChatEntryWithNestedParts) {
  const Json entry = parseContent(R"({"from_host":"corp","to_host":"corp","t":"abc","from":"alice",
      "time":{"stamp":"2023-11-14T22:13:20Z"},"to":"bob",
      "message":{"client_ver":"1","msec_times":"1700000000000","from":"alice@corp/mac",
                 "to":"bob@corp","client_type":"ClientTypeMac","type":"chat"},
      "body":{"msgType":"1","id":"m1","content":"hi","extendInfo":""},"read_flag":"2"})");
  auto e = fromJsonAsT<ChatMessageData>(entry);
  EXPECT_FALSE(e.t.has_value());
  EXPECT_EQ(e.readFlag, 2);
  ASSERT_TRUE(e.body.has_value());
  EXPECT_EQ(e.body->id, "m1");
  EXPECT_EQ(e.message->msecTimes, "1700000000000");
  EXPECT_EQ(e.time->stamp, "2023-11-14T22:13:20Z");
  EXPECT_EQ(fromJsonAsT<ChatMessageData>(e.toJson()).toJson().dump(), e.toJson().dump());

  ChatMessageData bare;
  EXPECT_EQ(bare.toJson().dump(),
            R"({"from_host":null,"to_host":null,"t":null,"from":null,"time":null,"to":null,)"
            R"("message":null,"body":null,"read_flag":null})");
  EXPECT_THROW(fromJsonAsT<ChatMessageData>(parseContent(R"({"body":"text"})")), JsonTypeError);
}

TEST(HistoryEntities, GroupEntryTakesARealTime) {
  auto g = fromJsonAsT<GroupMessageData>(
      parseContent(R"({"nick":"n","t":"1700000000.5","body":{"backupinfo":"[]","maType":"6"}})"));
  EXPECT_EQ(g.t, 1700000000.5);
  EXPECT_EQ(g.body->maType, "6");
  EXPECT_EQ(g.toJson()["t"].dump(), "1700000000.5");
  EXPECT_FALSE(fromJsonAsT<GroupMessageData>(parseContent(R"({"t":"x"})")).t.has_value());
  EXPECT_EQ(fromJsonAsT<GroupMessageData>(parseContent(R"({"t":3})")).toJson()["t"].dump(), "3.0");
}

}  // namespace
