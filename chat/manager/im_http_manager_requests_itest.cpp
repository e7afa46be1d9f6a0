// What each IM REST call sends, as the local REST peer saw it: path, method,
// the base query parameters, the body and the session cookie.
#include "manager/im_database_manager.h"
#include "manager/im_http_store.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/contack_list/MyGroupManageData.h"
#include "models/my_configs.h"
#include "models/request/models/im_group_muc_plugin.h"
#include "models/result/ops_user_info_entity.h"
#include "models/result/personal_info_mood.h"
#include "models/result/push_setting_response.h"
#include "models/result/wifi_connect_result.h"
#include "models/search_response_simple/search_response_simple.h"
#include "models/user_profile/user_profile.h"
#include "models/work_bench_configs/work_bench_configs.h"
#include "models/work_bench_data/work_bench_data.h"
#include "testing/rest_calls_fixture.h"

#include <functional>

using namespace testing_support;

namespace {

enum class Cookie { none, k, ku };

struct Case {
  const char* name;
  std::function<void()> call;
  std::string path;
  const char* method;
  bool base;
  Cookie cookie;
  nlohmann::json body;  // every member given must be sent as given; null: not checked
  nlohmann::json query = nlohmann::json::object();  // members of the query, likewise
};

class RequestsTest : public RestCallsTest {
 protected:
  void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const size_t before = sent(c.path).size();
    try {
      c.call();
    } catch (const DbNotInitError&) {
      // The request is what this test looks at; no database is open here.
    }
    const auto all = sent(c.path);
    ASSERT_EQ(all.size(), before + 1) << "one request to " << c.path;
    const J r = all.back();
    EXPECT_EQ(r["method"], c.method);
    const J& query = r["query"];
    if (c.base) {
      EXPECT_EQ(query.value("u", ""), "alice");
      EXPECT_EQ(query.value("d", ""), "test.zorvi");
      EXPECT_EQ(query.value("p", ""), "Mac");
      EXPECT_EQ(query.value("v", ""), "2024081214");
    } else {
      EXPECT_FALSE(query.contains("v")) << r["rawQuery"];
    }
    for (const auto& [k, v] : c.query.items())
      EXPECT_EQ(query.value(k, J()), v) << k;
    const bool hasCookie = r["headers"].contains("Cookie");
    switch (c.cookie) {
      case Cookie::none:
        EXPECT_FALSE(hasCookie);
        break;
      case Cookie::k:
      case Cookie::ku:
        ASSERT_TRUE(hasCookie);
        EXPECT_TRUE(r["qckey"].value("k_matches", false)) << r["qckey"].dump();
        EXPECT_EQ(r["qckey"].value("u", ""), "alice");
        EXPECT_EQ(r["cookies"].contains("p_user"), c.cookie == Cookie::ku);
        if (c.cookie == Cookie::ku) {
          EXPECT_EQ(r["cookies"]["p_user"], "alice");
        }
        break;
    }
    if (!c.body.is_null()) {
      const J got = body(r);
      if (c.body.is_object()) {
        ASSERT_TRUE(got.is_object()) << r["body"];
        for (const auto& [k, v] : c.body.items())
          EXPECT_EQ(got.value(k, J()), v) << k;
      } else {
        EXPECT_EQ(got, c.body);
      }
    }
  }
};

TEST_F(RequestsTest, ConfigurationUsersPushAndProfile) {
  StorageUtil::_ins().putString(StorageUtil::_ins().verifyTokenKey(), "vt&1");
  ClientConfigData change;
  change.username = "alice";
  change.host = "test.zorvi";
  change.key = "kStarContact";
  change.subkey = "bob@test.zorvi";
  change.value = "1";
  change.operatePlat = "Mac";
  change.type = 1;
  change.resource = "pc";
  const std::vector<Case> cases = {
      {"getClientConfig", [] { wait(ImHttpManager::getClientConfig()); },
       "/package/newapi/configuration/getClientconfigJsonNew.belmo", "POST", true, Cookie::ku,
       J{{"plat", "Mac"}}},
      {"setClientConfig", [&] { wait(ImHttpManager::setClientConfig(change)); },
       "/package/newapi/configuration/setclientconfig.belmo", "POST", true, Cookie::none,
       J{{"username", "alice"},
         {"key", "kStarContact"},
         {"subkey", "bob@test.zorvi"},
         {"value", "1"},
         {"operate_plat", "Mac"},
         {"type", 1},
         {"resource", "pc"}}},
      {"getUserConfig", [] { wait(ImHttpManager::getUserConfig(7)); },
       "/package/newapi/configuration/getincreclientconfig.belmo", "POST", true, Cookie::k,
       J{{"username", "alice"}, {"host", "test.zorvi"}, {"version", 7}}},
      {"getVerifyToken", [] { wait(ImHttpManager::getVerifyToken()); },
       "/package/newapi/token/getToken.belmo", "POST", false, Cookie::ku,
       J{{"username", "alice"}, {"plat", "Mac"}}},
      {"getIncrementUsers", [] { wait(ImHttpManager::getIncrementUsers(3)); },
       "/package/newapi/update/getUpdateUsers.belmo", "POST", true, Cookie::k, J{{"version", 3}}},
      {"getPushMsgSettings", [] { wait(ImHttpManager::getPushMsgSettings()); },
       "/push/zvapi/token/getmsgsettings.belmo", "GET", true, Cookie::none, J(),
       J{{"username", "alice"}, {"domain", "test.zorvi"}, {"os", "Mac"}}},
      {"updatePushSettings", [] { wait(ImHttpManager::updatePushSettings(4, 1)); },
       "/push/zvapi/token/setmsgsettings.belmo", "GET", true, Cookie::k, J(),
       J{{"username", "alice"},
         {"os", "Mac"},
         {"version", "2024081214"},
         {"mac_key", ""},
         {"index", "4"},
         {"status", "1"}}},
      // Values with "&", "=", "+" and spaces reach the server as they were.
      {"registerPush", [] { wait(ImHttpManager::registerPush("t+k&x=1 2", "Mac OS&os=Win")); },
       "/push/zvapi/token/setpersonmackey.belmo", "GET", true, Cookie::k, J(),
       J{{"mac_key", "t+k&x=1 2"}, {"platname", "Mac OS&os=Win"}, {"os", "Mac"}}},
      {"unregitstPush", [] { wait(ImHttpManager::unregitstPush("mac")); },
       "/push/zvapi/token/delpersonmackey.belmo", "GET", true, Cookie::k, J(),
       J{{"mac_key", ""}, {"platname", "mac"}}},
      {"getMyInfo", [] { wait(ImHttpManager::getMyInfo()); },
       "/package/newapi/workplatform/mine/get_configs.belmo", "POST", true, Cookie::none,
       J::object()},
      {"getOpsUserInfo", [] { wait(ImHttpManager::getOpsUserInfo("bob@test.zorvi/pc")); },
       "/leader", "POST", false, Cookie::none,
       J{{"zorvi_id", "bob"}, {"user_id", "bob"}, {"platform", "Mac"}}},
      {"getOpsPhoneNum", [] { wait(ImHttpManager::getOpsPhoneNum("bob@test.zorvi")); }, "/mobile",
       "POST", false, Cookie::none, J{{"user_id", "alice"}, {"zorvi_id", "bob"}}},
      {"getCardIdByWorkId", [] { wait(ImHttpManager::getCardIdByWorkId("W 1/2")); },
       "/package/newapi/nck/moka/exchangeTokenNew.belmo", "GET", true, Cookie::none, J(),
       J{{"url", "https://ops.example.org/showcardid/GetCardIDbyWorkID/WorkID/W%201%2F2"},
         {"source", "qrcode"},
         {"username", "alice"},
         {"plat", "Mac"}}},
      {"getSsidAndPassword", [] { wait(ImHttpManager::getSsidAndPassword()); },
       "/package/newapi/it_plugin/wifi_login.belmo", "POST", false, Cookie::ku,
       J{{"yarpo_id", "alice"}, {"mac", ""}}},
      {"updateUserAvatar", [] { wait(ImHttpManager::updateUserAvatar("https://f/a.png")); },
       "/package/newapi/profile/set_profile.belmo", "POST", false, Cookie::ku,
       J::array({{{"user", "alice"}, {"url", "https://f/a.png"}, {"domain", "test.zorvi"}}})},
      {"saveMood", [] { wait(ImHttpManager::saveMood("忙碌")); },
       "/package/newapi/profile/set_profile.belmo", "POST", false, Cookie::ku,
       J::array({{{"user", "alice"}, {"mood", "忙碌"}, {"domain", "test.zorvi"}}})},
      {"getMoodOptional", [] { wait(ImHttpManager::getMoodOptional()); },
       "/package/newapi/workplatform/mine/get_moods.belmo", "POST", true, Cookie::none,
       J::object()},
      {"searchInfo first page", [] { wait(ImHttpManager::searchInfo(true, 40, "bo", 63)); },
       "/search", "POST", true, Cookie::none,
       J{{"start", "0"},
         {"length", "5"},
         {"key", "bo"},
         {"zorviId", "alice@test.zorvi"},
         {"action", "63"}}},
      {"searchInfo later page", [] { wait(ImHttpManager::searchInfo(false, 40, "bo", 1)); },
       "/search", "POST", true, Cookie::none,
       J{{"start", "40"}, {"length", "20"}, {"action", "1"}}},
  };
  for (const auto& c : cases)
    check(c);
  // The ops calls carry the session value in their body (masked in the log).
  EXPECT_FALSE(body(lastTo("/leader")).value("ckey", "").empty());
}

// The door-card exchange carries the verify token in a header, never in its query.
TEST_F(RequestsTest, TheDoorCardTokenTravelsInAHeader) {
  StorageUtil::_ins().putString(StorageUtil::_ins().verifyTokenKey(), "vt&1");
  wait(ImHttpManager::getCardIdByWorkId("W7"));
  const J r = sent("/package/newapi/nck/moka/exchangeTokenNew.belmo").back();
  EXPECT_FALSE(r["query"].contains("token")) << r["rawQuery"];
  EXPECT_EQ(r["rawQuery"].get<std::string>().find("vt"), std::string::npos);
  EXPECT_EQ(r["headers"].value(ImHttpManager::kVerifyTokenHeader, ""), "vt&1");
}

TEST_F(RequestsTest, HistoryReadStatesAndFavourites) {
  const std::int64_t t = 1'765'000'000'500;
  const J single{
      {"from", "alice"},        {"to", "bob"}, {"direction", "0"},      {"time", std::to_string(t)},
      {"domain", "test.zorvi"}, {"f", "t"},    {"fhost", "test.zorvi"}, {"thost", "test.zorvi"}};
  const J group{
      {"muc", "team"}, {"direction", "0"}, {"time", std::to_string(t)}, {"domain", "test.zorvi"}};
  auto with = [](J j, const char* num) {
    j["num"] = num;
    return j;
  };
  const QString peerJid = "bob@test.zorvi";
  const QString groupJid = "team@conference.test.zorvi";
  const std::vector<Case> cases = {
      {"getSingleChatHistory", [&] { wait(ImHttpManager::getSingleChatHistory("0", peerJid, t)); },
       "/zvapi/getmsgs.belmo", "POST", true, Cookie::k, with(single, "20")},
      {"getSingleChatHistory system",
       [&] { wait(ImHttpManager::getSingleChatHistory("2", peerJid, t)); },
       "/zvapi/get_system_msgs.belmo", "POST", true, Cookie::k, with(single, "20")},
      {"getGroupChatHistory", [&] { wait(ImHttpManager::getGroupChatHistory(groupJid, t)); },
       "/zvapi/getmucmsgs.belmo", "POST", true, Cookie::k, with(group, "20")},
      {"getSingleMessageHistory",
       [&] { wait(ImHttpManager::getSingleMessageHistory(peerJid, t, nullptr)); },
       "/package/newapi/history/getmsgs.belmo", "POST", true, Cookie::k, with(single, "200")},
      {"getGroupMessageHistory",
       [&] { wait(ImHttpManager::getGroupMessageHistory(groupJid, t, nullptr)); },
       "/package/newapi/history/getmucmsgs.belmo", "POST", true, Cookie::k, with(group, "200")},
      {"getChatReadFlagHistory", [&] { wait(ImHttpManager::getChatReadFlagHistory(t)); },
       "/zvapi/getreadflag.belmo", "POST", true, Cookie::k,
       J{{"time", std::to_string(t)}, {"domain", "test.zorvi"}}},
      {"getGroupReadMark", [] { wait(ImHttpManager::getGroupReadMark()); },
       "/zvapi/get_muc_readmark1.belmo", "POST", true, Cookie::k,
       J{{"time", 0}, {"user", "alice"}, {"host", "test.zorvi"}}},
      {"getCollectionMessageList", [] { wait(ImHttpManager::getCollectionMessageList(0)); },
       "/package/newapi/favourite/get.belmo", "POST", true, Cookie::none, J{{"id", 0}}},
      {"addCollectionMessage",
       [] {
         wait(ImHttpManager::addCollectionMessage(Json{{"msgId", "m1"}, {"content", "x"}}));
       },
       "/package/newapi/favourite/new.belmo", "POST", true, Cookie::none,
       J{{"msgId", "m1"}, {"message", "{\"msgId\":\"m1\",\"content\":\"x\"}"}}},
      {"deleteCollectionMessage",
       [] {
         wait(ImHttpManager::deleteCollectionMessage(Json{{"ids", {1, 2}}}));
       },
       "/package/newapi/favourite/delete.belmo", "POST", true, Cookie::none, J{{"ids", {1, 2}}}},
  };
  for (const auto& c : cases)
    check(c);
}

TEST_F(RequestsTest, GroupsAndWorkbench) {
  StorageUtil::_ins().putString(
      "navData",
      qs(J{{"imConfig", {{"foundConfigUrl", base().toStdString() + "/found/config.belmo"}}}}
             .dump()),
      true);
  const std::vector<Case> cases = {
      {"getMyGroupList", [] { wait(ImHttpManager::getMyGroupList("", 0, "", 1)); },
       "/package/newapi/mucmanage/search.belmo", "POST", true, Cookie::none, J{{"order", 1}}},
      {"getMyGroupList filtered", [] { wait(ImHttpManager::getMyGroupList("bob", 30, "team", 2)); },
       "/package/newapi/mucmanage/search.belmo", "POST", true, Cookie::none,
       J{{"order", 2}, {"userName", "bob"}, {"showName", "team"}, {"days", 30}}},
      {"getPlugin", [] { wait(ImHttpManager::getPlugin("team@conference.test.zorvi")); },
       "/package/newapi/muc_plugin/get_muc_plugins_new.belmo", "POST", false, Cookie::none,
       J{{"muc_name", "team"}, {"zv_color_mode", 0}}},
      {"bulkLeaveGroup",
       [] {
         wait(ImHttpManager::bulkLeaveGroup({"a", "b"}));
       },
       "/package/newapi/mucmanage/leave.belmo", "POST", true, Cookie::none, J{"a", "b"}},
      {"setSingleGroupCard",
       [] { wait(ImHttpManager::setSingleGroupCard("team", "", "Team", "notice", "intro")); },
       "/package/newapi/muc/set_muc_vcard.belmo", "POST", true, Cookie::k,
       J::array({{{"muc_name", "team"},
                  {"nick", "Team"},
                  {"desc", "intro"},
                  {"title", "notice"},
                  {"pic", ""}}})},
      {"fetchGroupRole",
       [] { wait(ImHttpManager::fetchGroupRole("team@conference.test.zorvi", true)); },
       "/package/newapi/muc/muc_member_role.belmo", "POST", false, Cookie::none,
       J{{"groupid", "team"}}},
      {"updateMucInfoList", [] { wait(ImHttpManager::updateMucInfoList(5)); },
       "/package/newapi/muc/get_user_increment_muc_vcard.belmo", "POST", true, Cookie::none,
       J{{"userid", "alice"}, {"lastupdtime", 5}}},
      {"updateGroupList", [] { wait(ImHttpManager::updateGroupList(6)); },
       "/package/newapi/muc/get_increment_mucs.belmo", "POST", true, Cookie::none,
       J{{"u", "alice"}, {"d", "test.zorvi"}, {"t", 6}}},
      {"getWorkBenchDataList", [] { wait(ImHttpManager::getWorkBenchDataList()); },
       "/found/config.belmo", "POST", false, Cookie::none,
       J{{"zorvi", "alice"}, {"platform", "Mac"}, {"version", "2024081214"}}},
      {"getWorkBenchConfigListV2", [] { wait(ImHttpManager::getWorkBenchConfigListV2()); },
       "/package/newapi/workplatform/workbench/get_configs.belmo", "POST", true, Cookie::none,
       J::object()},
      {"updateWorkBenchConfig",
       [] {
         wait(ImHttpManager::updateWorkBenchConfig(Json{11, 12}));
       },
       "/package/newapi/workplatform/workbench/change_favourite_config.belmo", "POST", true,
       Cookie::none, J{{"username", "alice"}, {"workbenchEntryIds", {11, 12}}}},
      {"getWorkBenchBageTips",
       [] { wait(ImHttpManager::getWorkBenchBageTips(base() + "/badge/count")); }, "/badge/count",
       "POST", true, Cookie::none, J::object()},
      {"getDiscoverUnread", [] { wait(ImHttpManager::getDiscoverUnread()); },
       "/package/newapi/faxian/get_unread_num_new.belmo", "POST", false, Cookie::ku,
       J{{"notifyUser", "alice"}, {"host", "test.zorvi"}}},
      {"queryTodoStatus", [] { wait(ImHttpManager::queryTodoStatus()); },
       "/package/newapi/workplatform/daily_todo/client/list.belmo", "POST", true, Cookie::none,
       J{{"time", 0}, {"pageSize", 1000}, {"includeDelete", 0}}},
      {"getTodoNum", [] { wait(ImHttpManager::getTodoNum()); },
       "/package/newapi/workplatform/daily_todo/all_num/get.belmo", "POST", true, Cookie::none,
       J::object()},
      {"completeTodo",
       [] {
         wait(ImHttpManager::completeTodo({"m1", "m2"}));
       },
       "/package/newapi/workplatform/daily_todo/client/complete.belmo", "POST", true, Cookie::none,
       J{{"completeStatus", 1}, {"msgIds", {"m1", "m2"}}}},
      {"getCalendarSchedule", [] { wait(ImHttpManager::getCalendarSchedule()); },
       "/package/newapi/calendar/get_calendar_eventings.belmo", "POST", false, Cookie::ku,
       J{{"username", "alice"}}},
  };
  for (const auto& c : cases)
    check(c);
  // Empty filters and 0 days are left out altogether.
  EXPECT_EQ(body(sent("/package/newapi/mucmanage/search.belmo").front()), (J{{"order", 1}}));
}

// Without a session key the guarded calls answer at once and send nothing.
TEST_F(RequestsTest, KeyGuardSendsNothing) {
  ZorviBaseInfo::_instance().remoteKey.clear();
  const size_t before = allSent();
  EXPECT_FALSE(wait(ImHttpManager::getUserConfig(0)));
  wait(ImHttpManager::getIncrementUsers(0));
  EXPECT_FALSE(wait(ImHttpManager::updatePushSettings(1, 1)));
  EXPECT_FALSE(wait(ImHttpManager::registerPush("t", "mac")));
  EXPECT_FALSE(wait(ImHttpManager::unregitstPush("mac")));
  EXPECT_FALSE(wait(ImHttpManager::getSingleChatHistory("0", "bob@test.zorvi", 0)));
  EXPECT_FALSE(wait(ImHttpManager::getGroupChatHistory("team@conference.test.zorvi", 0)));
  EXPECT_FALSE(wait(ImHttpManager::getSingleMessageHistory("bob@test.zorvi", 0, nullptr)));
  EXPECT_FALSE(
      wait(ImHttpManager::getGroupMessageHistory("team@conference.test.zorvi", 0, nullptr)));
  EXPECT_FALSE(wait(ImHttpManager::getChatHistory(0)));
  EXPECT_FALSE(wait(ImHttpManager::getGroupHistory(0)));
  EXPECT_FALSE(wait(ImHttpManager::setSingleGroupCard("team", "", "n", "t", "d")));
  EXPECT_EQ(allSent(), before);
}

}  // namespace
