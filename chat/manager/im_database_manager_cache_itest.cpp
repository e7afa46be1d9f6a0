// The small stores: user configuration, push switches, todo states and the
// calendar schedule on a real encrypted file.
#include "testing/store_fixture.h"

#include "manager/user_config_service.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/todo_status.h"
#include "module/recent_conversation_list.h"

namespace {

using namespace store_test;
using Json = nlohmann::ordered_json;

class SmallStoreTest : public StoreTest {};

TEST_F(SmallStoreTest, OwnJidIsRecordedForTheTriggers) {
  wait(insertUserConfigForSession(QStringLiteral("other@d1")));
  EXPECT_EQ(query("select cache_value from IM_Cache_Data where cache_key='USER_ID' and type=1")
                [0]["cache_value"],
            "other@d1");
}

TEST_F(SmallStoreTest, UserConfigVersionEntriesAndDeletions) {
  EXPECT_EQ(wait(db().selectUserConfigVersion()), 0);
  auto result = ClientConfigResult::fromJson(Json::parse(R"({"version": 7, "clientConfigInfos": [
      {"key": "kStickJidDic", "infos": [
          {"subkey": "a@d1<>a@d1", "configinfo": "{\"chatType\":\"0\"}", "isdel": 0},
          {"subkey": "b@d1<>b@d1", "configinfo": "{}", "isdel": 1},
          {"subkey": "", "configinfo": "skipped"}]},
      {"key": "", "infos": [{"subkey": "x", "configinfo": "skipped"}]},
      {"key": "kStarContact", "infos": [{"subkey": "c@d1"}]}]})"));
  EXPECT_TRUE(wait(db().updateUserConfig(result)));
  EXPECT_EQ(wait(db().selectUserConfigVersion()), 7);
  const auto stick = wait(db().selectUserConfigByKey("kStickJidDic"));
  ASSERT_EQ(stick.size(), 1u);
  EXPECT_EQ(stick[0].subkey, "a@d1<>a@d1");
  EXPECT_EQ(stick[0].value, "{\"chatType\":\"0\"}");
  EXPECT_EQ(wait(db().selectUserConfigByKey("kStarContact", std::string("c@d1"))).size(), 1u);
  EXPECT_TRUE(wait(db().selectUserConfigByKey("kStarContact", std::string("z@d1"))).empty());
  EXPECT_EQ(query("select count(*) as n from IM_USER_CONFIG")[0]["n"], 2);

  // The server's deletion removes the entry; a reply without families still
  // moves the version.
  result = ClientConfigResult::fromJson(Json::parse(R"({"version": 8, "clientConfigInfos": [
      {"key": "kStickJidDic", "infos": [{"subkey": "a@d1<>a@d1", "isdel": 1}]}]})"));
  EXPECT_TRUE(wait(db().updateUserConfig(result)));
  EXPECT_TRUE(wait(db().selectUserConfigByKey("kStickJidDic")).empty());
  EXPECT_TRUE(wait(db().updateUserConfig(ClientConfigResult::fromJson(Json::object()))));
  EXPECT_EQ(wait(db().selectUserConfigVersion()), 0);
  EXPECT_EQ(query("select count(*) as n from IM_USER_CONFIG")[0]["n"], 1);
}

TEST_F(SmallStoreTest, PushFlags) {
  EXPECT_EQ(wait(db().getPushState()), 0);
  // No stored settings yet: the switch is kept, not lost.
  wait(db().setPushFlag(4, 1));
  EXPECT_EQ(wait(db().getPushState()), 4);
  wait(db().updatePushSettingState(5));
  EXPECT_EQ(wait(db().getPushState()), 5);
  wait(db().setPushFlag(2, 1));
  EXPECT_EQ(wait(db().getPushState()), 7);
  wait(db().setPushFlag(4, 0));
  EXPECT_EQ(wait(db().getPushState()), 3);
  wait(db().setPushFlag(1, 7));  // anything but 1 clears
  EXPECT_EQ(wait(db().getPushState()), 2);
  wait(raw().rawUpdate("update IM_Cache_Data set cache_value = 'x1' where cache_key = 'pushFlag'"));
  EXPECT_NE(failure(db().getPushState()), "");
}

TEST_F(SmallStoreTest, TodoStatuses) {
  auto status = [](const char* id, std::optional<std::int64_t> del, std::int64_t complete) {
    TodoStatus s;
    s.msgid = id;
    s.conversationId = "bob@d1";
    s.deleteStatus = del;
    s.completeStatus = complete;
    s.source = 3;
    return s;
  };
  wait(db().insertTodoStatus({status("t1", 0, 0), status("t2", 0, 1), status("t3", 0, 0)}));
  EXPECT_TRUE(wait(db().batchGetTodoStatus({})).empty());
  auto found = wait(db().batchGetTodoStatus({"t1", "t2", "none"}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].conversationId, "bob@d1");
  // A deleted or absent delete status removes the row.
  wait(db().insertTodoStatus({status("t1", 1, 0), status("t2", std::nullopt, 0)}));
  found = wait(db().batchGetTodoStatus({"t1", "t2", "t3"}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].msgid, "t3");
  EXPECT_EQ(found[0].source, 3);

  EXPECT_EQ(
      TodoStatus().toJson(),
      R"({"msgid":null,"conversationId":null,"deleteStatus":null,"completeStatus":null,"source":null})");
  const auto fromServer = TodoStatus::fromMap(Json::parse(
      R"({"msgid":"m","extendInfo":{"conversationId":"c@d1"},"deleteStatus":0,"completeStatus":1,"source":2})"));
  EXPECT_EQ(fromServer.conversationId, "c@d1");
  EXPECT_EQ(fromServer.completeStatus, 1);
  EXPECT_THROW(TodoStatus::fromMap(Json::parse(R"({"msgid":"m"})")), std::exception);
  EXPECT_THROW(TodoStatus::fromMap(Json::parse(R"({"msgid":"m","extendInfo":"x"})")),
               std::exception);
  EXPECT_THROW(
      TodoStatus::fromMap(Json::parse(R"({"msgid":3,"extendInfo":{"conversationId":"c"}})")),
      std::exception);
}

TEST_F(SmallStoreTest, CalendarSchedule) {
  EXPECT_TRUE(wait(db().selectCalendarScheduleTimes()).empty());
  wait(db().inserCalendarScheduleTimes(R"(["2024-01-01", 5])"));
  EXPECT_EQ(wait(db().selectCalendarScheduleTimes()),
            (std::vector<std::string>{"2024-01-01", "5"}));
  wait(db().inserCalendarScheduleTimes(R"({"not":"a list"})"));
  EXPECT_NE(failure(db().selectCalendarScheduleTimes()), "");
}

TEST_F(SmallStoreTest, EveryStoreFailsBeforeLogin) {
  wait(db().closeDB());
  EXPECT_EQ(failure(db().getPushState()), "db not init");
  EXPECT_EQ(failure(db().selectSessionList()), "db not init");
  EXPECT_EQ(failure(db().insertChatMessage(received("m", "bob@d1", 1), true)), "db not init");
  wait(db().initDB(QStringLiteral("me")));
}

}  // namespace
