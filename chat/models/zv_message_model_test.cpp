#include "models/zv_message_model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

TEST(ZVMessageModel, NewModelWritesAllFourteenKeysAsNull) {
  EXPECT_EQ(ZVMessageModel().toJson().dump(),
            R"({"msgid":null,"xmppid":null,"platform":null,"m_from":null,"m_to":null,)"
            R"("content":null,"type":null,"status":null,"direction":null,"read_flag":null,)"
            R"("last_update_time":null,"realjid":null,"extend_info":null,"backup_info":null})");
}

TEST(ZVMessageModel, RowBecomesModelAndKeepsTheUnkeyedDefaults) {
  const Json row = Json::parse(R"({
    "msgid": "0f1e", "xmppid": "bob@corp", "platform": "abc", "m_from": "alice@corp/mac",
    "m_to": "bob@corp", "content": "hi", "type": "12", "status": 2, "direction": 0,
    "read_flag": 6.0, "last_update_time": 1700000000123, "realjid": "bob@corp",
    "extend_info": "", "backup_info": "[]", "messasge_raw": "{}", "extend_flag": "x",
    "conversationType": 1, "isCarbon": true, "isAutoReply": true})");
  auto m = fromJsonAsT<ZVMessageModel>(row);
  EXPECT_EQ(m.type, 12);
  EXPECT_FALSE(m.platform.has_value());
  EXPECT_EQ(m.readFlag, 6);
  EXPECT_EQ(m.time, 1700000000123);
  EXPECT_EQ(m.mFrom, "alice@corp/mac");
  EXPECT_EQ(m.conversationType, 0);
  EXPECT_FALSE(m.isCarbon);
  EXPECT_FALSE(m.isAutoReply);
  EXPECT_FALSE(m.readMarkList.has());
}

TEST(ZVMessageModel, ContentMustBeText) {
  EXPECT_THROW(fromJsonAsT<ZVMessageModel>(Json::parse(R"({"content": 5})")), JsonTypeError);
  // other texts take the text form
  auto m = fromJsonAsT<ZVMessageModel>(Json::parse(R"({"msgid": 5, "xmppid": 1.5})"));
  EXPECT_EQ(m.msgid, "5");
  EXPECT_EQ(m.xmppid, "1.5");
}

TEST(ZVMessageModel, RoundTripKeepsEveryKeyedField) {
  ZVMessageModel m;
  m.msgid = "a1";
  m.xmppid = "g@conference.corp";
  m.platform = 1;
  m.mFrom = "me@corp";
  m.mTo = "g@conference.corp";
  m.content = "[obj type=\"image\" value=\"https://x/y.png\"]";
  m.type = 3;
  m.status = 1;
  m.direction = 1;
  m.readFlag = 0;
  m.time = 42;
  m.realjid = "me@corp";
  m.extendInfo = "{}";
  m.backupInfo = "[{\"type\":10002}]";
  const Json written = m.toJson();
  ZVMessageModel back;
  back.fromJson(Json::parse(written.dump()));
  EXPECT_EQ(back.toJson().dump(), written.dump());
}

}  // namespace
