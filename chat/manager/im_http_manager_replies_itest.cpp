// How the IM REST calls handle what the server answers: results, events,
// caches and preferences, failures and malformed replies.
#include "manager/im_http_support.h"
#include "models/client_config_data.h"
#include "models/client_config_entity.h"
#include "models/client_config_result.h"
#include "models/contack_list/MyGroupManageData.h"
#include "models/my_configs.h"
#include "models/request/models/im_group_muc_plugin.h"
#include "models/result/ops_user_info_entity.h"
#include "models/result/personal_info_mood.h"
#include "models/result/push_setting_response.h"
#include "models/result/service_emotion_entity.h"
#include "models/result/wifi_connect_result.h"
#include "models/search_response_simple/search_response_simple.h"
#include "models/user_profile/user_profile.h"
#include "models/work_bench_configs/work_bench_configs.h"
#include "models/work_bench_data/work_bench_data.h"
#include "page/today_todo_component/daily_todo_num.h"
#include "testing/rest_calls_fixture.h"

#include <functional>
#include <map>

using namespace testing_support;

namespace {

using RepliesTest = RestCallsTest;

const std::string kRole = "/package/newapi/muc/muc_member_role.belmo";
const std::string kTodoList = "/package/newapi/workplatform/daily_todo/client/list.belmo";
const std::string kTodoNum = "/package/newapi/workplatform/daily_todo/all_num/get.belmo";

TEST_F(RepliesTest, GroupRolesAreCachedButAFailureIsNot) {
  const QString group = "team@conference.test.zorvi";
  auto roles = wait(ImHttpManager::fetchGroupRole(group, false));
  ASSERT_EQ(roles.size(), 2u);
  EXPECT_EQ(roles["admin1"].roleName.value_or(""), "管理员");
  EXPECT_EQ(roles["owner1"].zorviName.get(), "Owner of team");
  wait(ImHttpManager::fetchGroupRole(group, false));
  EXPECT_EQ(sent(kRole).size(), 1u) << "the second call is answered from memory";
  wait(ImHttpManager::fetchGroupRole(group, true));
  EXPECT_EQ(sent(kRole).size(), 2u);

  // A failed fetch gives an empty map and leaves no "no roles" entry behind.
  const QString other = "ops@conference.test.zorvi";
  for (J failure : {J{{"fail", 500}}, J{{"status", 502}}, J{{"mode", "close"}}}) {
    SCOPED_TRACE(failure.dump());
    peer_->route(kRole, failure);
    EXPECT_TRUE(wait(ImHttpManager::fetchGroupRole(other, false)).empty());
    EXPECT_FALSE(ImHttpManager::fetchGroupRoleFromMemory(other));
  }
  peer_->clearRoutes();
  const size_t before = sent(kRole).size();
  EXPECT_EQ(wait(ImHttpManager::fetchGroupRole(other, false)).size(), 2u);
  EXPECT_EQ(sent(kRole).size(), before + 1);

  // An empty list is a real answer: the group has no roles, and that is kept.
  const QString empty = "empty@conference.test.zorvi";
  peer_->route(kRole, {{"json", {{"ret", true}, {"data", J::array()}}}});
  EXPECT_TRUE(wait(ImHttpManager::fetchGroupRole(empty, false)).empty());
  ASSERT_TRUE(ImHttpManager::fetchGroupRoleFromMemory(empty));
  wait(ImHttpManager::fetchGroupRole(empty, false));
  EXPECT_EQ(sent(kRole).size(), before + 2);
}

TEST_F(RepliesTest, MalformedRoleRecordsAreLeftOutOneByOne) {
  struct Case {
    const char* name;
    J data;
    std::map<QString, std::string> roles;  // member id -> role name
  };
  const std::vector<Case> cases = {
      {"good records beside bad ones",
       J::array({J{{"zorviId", 5}, {"roleName", "群主"}}, "owner1",
                 J{{"zorviId", "ok"}, {"roleName", "管理员"}, {"leaveInfo", {{"days", 2}}}},
                 J{{"zorviId", "bad"}, {"roleName", J::array({"管理员"})}}, nullptr,
                 J{{"roleName", "无名"}, {"zorviName", J::array()}}}),
       {{"ok", "管理员"}, {"", "无名"}}},
      {"a map for the list", J{{"zorviId", "x"}, {"roleName", "群主"}}, {}},
      {"text for the list", "[]", {}},
      {"no role name", J::array({J{{"zorviId", "plain"}}}), {{"plain", ""}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_->route(kRole, {{"json", {{"ret", true}, {"errcode", 0}, {"data", c.data}}}});
    const QString group = QString("bad%1@conference.test.zorvi").arg(++n);
    const auto roles = wait(ImHttpManager::fetchGroupRole(group, false));
    std::map<QString, std::string> got;
    for (const auto& [id, info] : roles)
      got[id] = info.roleName.value_or("");
    EXPECT_EQ(got, c.roles);
    // A malformed answer is still an answer: kept, not asked again.
    EXPECT_TRUE(ImHttpManager::fetchGroupRoleFromMemory(group));
  }
}

TEST_F(RepliesTest, FailedTodoSyncIsAFailure) {
  auto& updated = listen("todo_message_updated");
  StorageUtil::_ins().putInt("todoVersion", 42);
  for (J failure : {J{{"fail", 3}}, J{{"status", 500}}, J{{"mode", "close"}}}) {
    SCOPED_TRACE(failure.dump());
    peer_->route(kTodoList, failure);
    EXPECT_FALSE(wait(ImHttpManager::queryTodoStatus()));
    EXPECT_TRUE(updated.empty());
    EXPECT_EQ(StorageUtil::_ins().getInt("todoVersion"), 42);
  }
  // An empty page ends the sync: nothing new, the version kept, the event sent.
  peer_->clearRoutes();
  peer_->data("todo", {{"count", 0}});
  EXPECT_TRUE(wait(ImHttpManager::queryTodoStatus()));
  EXPECT_EQ(updated.size(), 1u);
  EXPECT_EQ(StorageUtil::_ins().getInt("todoVersion"), 42);
  EXPECT_EQ(body(lastTo(kTodoList))["includeDelete"], 1) << "a resumed sync asks for deletions";
}

TEST_F(RepliesTest, TodoCounters) {
  auto& counters = listen("get_todo_update_item_num");
  auto& total = listen("todo_enter_event_notice");
  peer_->route(kTodoNum, {{"json", {{"ret", true}, {"data", {{"all", 3}}}}}});
  EXPECT_TRUE(wait(ImHttpManager::getTodoNum()));
  ASSERT_EQ(counters.size(), 1u);
  // A reply without "project" (and the others) counts 0 for them.
  EXPECT_EQ(std::any_cast<DailyTodoNum>(counters[0]), (DailyTodoNum{3, 0, 0, 0}));
  EXPECT_EQ(std::any_cast<DailyTodoNum>(counters[0]).toJson().dump(),
            R"({"all":3,"approval":0,"project":0,"daily":0})");
  ASSERT_EQ(total.size(), 1u);
  EXPECT_EQ(std::any_cast<std::int64_t>(total[0]), 3);

  // Refused, unreadable or wrongly typed: false, and the screens keep their counters.
  for (J reply : {J{{"json", {{"ret", false}}}}, J{{"text", "<html>"}},
                  J{{"json", {{"ret", true}, {"data", {{"all", "3"}}}}}}}) {
    SCOPED_TRACE(reply.dump());
    peer_->route(kTodoNum, reply);
    EXPECT_FALSE(wait(ImHttpManager::getTodoNum()));
    EXPECT_EQ(counters.size(), 1u);
  }
}

TEST_F(RepliesTest, BadgeTipsAndDiscoverFlag) {
  const QString badge = base() + "/badge/count";
  EXPECT_EQ(wait(ImHttpManager::getWorkBenchBageTips(badge)), 4);
  struct Row {
    J route;
    std::optional<std::int64_t> want;
  };
  for (const Row& row :
       {Row{J{{"json", {{"errcode", 1}}}}, 0},
        Row{J{{"json", {{"errcode", 0}, {"data", {{"n", 1}}}}}}, std::nullopt},
        Row{J{{"json", J::array()}}, 0}, Row{J{{"text", "oops"}}, 0}, Row{J{{"status", 500}}, 0}}) {
    SCOPED_TRACE(row.route.dump());
    peer_->route("/badge/count", row.route);
    EXPECT_EQ(wait(ImHttpManager::getWorkBenchBageTips(badge)), row.want);
  }

  auto& discover = listen("discover_event_notice");
  auto& workbench = listen("updata_workBench_badge");
  const std::string path = "/package/newapi/faxian/get_unread_num_new.belmo";
  wait(ImHttpManager::getDiscoverUnread());
  peer_->route(path, {{"json", {{"ret", true}}}});
  wait(ImHttpManager::getDiscoverUnread());
  peer_->route(path, {{"fail", 1}});
  wait(ImHttpManager::getDiscoverUnread());
  ASSERT_EQ(discover.size(), 2u);
  EXPECT_TRUE(std::any_cast<bool>(discover[0]));
  EXPECT_FALSE(std::any_cast<bool>(discover[1]));
  EXPECT_EQ(workbench.size(), 2u);
}

// The session cookie never goes to an address outside the navigation
// configuration, even when a server reply supplied it.
TEST_F(RepliesTest, SessionCookieStaysWithNavigationHosts) {
  const QString foreign = QString("https://localhost:%1/badge/count").arg(peer_->port());
  const auto cookie = im_http::cookieKU(im_http::sessionKey());
  wait(ImHttpManager::getDiscoverUnread());  // a call that carries the cookie
  EXPECT_TRUE(
      lastTo("/package/newapi/faxian/get_unread_num_new.belmo")["headers"].contains("Cookie"));
  EXPECT_EQ(wait(ImHttpManager::getWorkBenchBageTips(foreign)), 4);
  EXPECT_FALSE(lastTo("/badge/count")["headers"].contains("Cookie"));

  // Through the HTTP layer: the same header reaches a navigation host only.
  auto hostOnly =
      wait(DioManager::instance().postRequestSync<Json>(foreign, Json::object(), cookie));
  EXPECT_FALSE(lastTo("/badge/count")["headers"].contains("Cookie"));
  auto navHost = wait(DioManager::instance().postRequestSync<Json>(base() + "/badge/count",
                                                                   Json::object(), cookie));
  EXPECT_TRUE(lastTo("/badge/count")["headers"].contains("Cookie"));
  (void)hostOnly;
  (void)navHost;
}

TEST_F(RepliesTest, WorkbenchEntries) {
  // Without a stored navigation document nothing is asked.
  EXPECT_FALSE(wait(ImHttpManager::getWorkBenchDataList()));
  EXPECT_TRUE(sent("/found/config.belmo").empty());
  for (QString doc : {QString("not json"), QString("{\"imConfig\":{\"foundConfigUrl\":\"\"}}"),
                      QString("{\"imConfig\":[]}")}) {
    StorageUtil::_ins().putString("navData", doc, true);
    EXPECT_FALSE(wait(ImHttpManager::getWorkBenchDataList()));
  }
  EXPECT_TRUE(sent("/found/config.belmo").empty());

  StorageUtil::_ins().putString(
      "navData",
      qs(J{{"imConfig", {{"foundConfigUrl", base().toStdString() + "/found/config.belmo"}}}}
             .dump()),
      true);
  auto list = wait(ImHttpManager::getWorkBenchDataList());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].groupName, std::string("常用"));
  ASSERT_TRUE((*list)[0].members);
  EXPECT_EQ((*list)[0].members->at(0).memberName, std::string("审批"));
  EXPECT_TRUE(StorageUtil::_ins().getString("work_bench_data")->contains("审批"));

  auto configs = wait(ImHttpManager::getWorkBenchConfigListV2());
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].category, std::optional<std::string>("常用"));
  ASSERT_TRUE(configs[0].children);
  ASSERT_EQ(configs[0].children->size(), 1u);
  EXPECT_EQ(configs[0].children->at(0).id, std::optional<std::int64_t>(11));
  EXPECT_EQ(configs[0].children->at(0).redDotUrl, base().toStdString() + "/badge/count");
  peer_->route("/package/newapi/workplatform/workbench/get_configs.belmo", {{"fail", 1}});
  EXPECT_TRUE(wait(ImHttpManager::getWorkBenchConfigListV2()).empty());
}

TEST_F(RepliesTest, PluginsProfileAndSearch) {
  const std::string plugins = "/package/newapi/muc_plugin/get_muc_plugins_new.belmo";
  const QString group = "team@conference.test.zorvi";
  // An empty answer is not kept: the next call asks again.
  peer_->route(plugins, {{"json", {{"ret", true}, {"data", J::array()}}}});
  EXPECT_TRUE(wait(ImHttpManager::getPlugin(group)).empty());
  peer_->clearRoutes();
  auto list = wait(ImHttpManager::getPlugin(group));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].appcode, std::optional<std::string>("vote"));
  EXPECT_EQ(list[0].mucName, std::optional<std::string>("team"));
  ASSERT_TRUE(list[0].pluginData);
  EXPECT_EQ(list[0].pluginData->icontip, std::nullopt);
  wait(ImHttpManager::getPlugin(group));
  EXPECT_EQ(sent(plugins).size(), 2u);

  auto profile = wait(ImHttpManager::saveMood("在忙"));
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].mood, std::optional<std::string>("在忙"));
  EXPECT_EQ(profile[0].user, std::optional<std::string>("alice"));
  EXPECT_EQ(profile[0].version, std::optional<std::string>("2"));
  auto moods = wait(ImHttpManager::getMoodOptional());
  ASSERT_EQ(moods.size(), 2u);
  EXPECT_EQ(moods[1].text, std::optional<std::string>("离开"));
  auto sections = wait(ImHttpManager::searchInfo(false, 7, "bo", 1));
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].groupLabel, std::optional<std::string>("联系人"));
  EXPECT_EQ(sections[0].resultType, std::optional<std::int64_t>(1));
  ASSERT_TRUE(sections[0].info);
  ASSERT_EQ(sections[0].info->size(), 3u);
  EXPECT_EQ((*sections[0].info)[0].uri, std::optional<std::string>("hit7@test.zorvi"));
  EXPECT_EQ((*sections[0].info)[2].name, std::optional<std::string>("bo 9"));
  peer_->route("/search", {{"fail", 1}});
  EXPECT_TRUE(wait(ImHttpManager::searchInfo(true, 0, "bo", 1)).empty());
  // A section of the wrong shape fails the search rather than dropping out.
  for (J data : {J::array({J{{"groupLabel", 5}}}), J::array({J{{"info", "x"}}}),
                 J::array({J{{"groupId", "Q01"}}, J{{"hasMore", "yes"}}})}) {
    SCOPED_TRACE(data.dump());
    peer_->route("/search", {{"json", {{"ret", true}, {"data", data}}}});
    EXPECT_TRUE(wait(ImHttpManager::searchInfo(true, 0, "bo", 1)).empty());
  }
  peer_->route("/package/newapi/mucmanage/search.belmo", {{"fail", 1}});
  EXPECT_TRUE(wait(ImHttpManager::getMyGroupList("", 0, "", 1)).empty());
}

TEST_F(RepliesTest, GroupCards) {
  EXPECT_TRUE(wait(ImHttpManager::setSingleGroupCard("team", "", "Team", "n", "i")));
  const std::string path = "/package/newapi/muc/set_muc_vcard.belmo";
  peer_->route(path, {{"json", {{"ret", true}, {"data", J::array()}}}});
  EXPECT_FALSE(wait(ImHttpManager::setSingleGroupCard("team", "", "Team", "n", "i")));
  peer_->route(path, {{"fail", 2}});
  EXPECT_FALSE(wait(ImHttpManager::setSingleGroupCard("team", "", "Team", "n", "i")));
  EXPECT_TRUE(wait(ImHttpManager::bulkLeaveGroup({"a"})));
  peer_->route("/package/newapi/mucmanage/leave.belmo", {{"fail", 2}});
  EXPECT_FALSE(wait(ImHttpManager::bulkLeaveGroup({"a"})));
}

TEST_F(RepliesTest, ProfileAndCompanyServices) {
  // "mine" entries: online they are cached; offline the cache answers.
  auto mine = wait(ImHttpManager::getMyInfo());
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[1].entranceName, std::string("设置"));
  const std::string minePath = "/package/newapi/workplatform/mine/get_configs.belmo";
  peer_->route(minePath, {{"mode", "close"}});
  EXPECT_EQ(wait(ImHttpManager::getMyInfo()).size(), 2u);
  StorageUtil::_ins().putString("my_config_data", "[broken");
  EXPECT_TRUE(wait(ImHttpManager::getMyInfo()).empty());
  StorageUtil::_ins().removeValue("my_config_data");
  EXPECT_TRUE(wait(ImHttpManager::getMyInfo()).empty());

  EXPECT_EQ(wait(ImHttpManager::getVerifyToken()), QString("verify-token-alice"));
  peer_->route("/package/newapi/token/getToken.belmo", {{"fail", 1}});
  EXPECT_EQ(wait(ImHttpManager::getVerifyToken()), QString());

  auto ops = wait(ImHttpManager::getOpsUserInfo("bob@test.zorvi"));
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->leader, std::string("Boss of bob"));
  peer_->route("/leader", {{"json", {{"ret", true}, {"errcode", 3}, {"data", {{"leader", "x"}}}}}});
  EXPECT_FALSE(wait(ImHttpManager::getOpsUserInfo("bob@test.zorvi")));

  EXPECT_EQ(wait(ImHttpManager::getOpsPhoneNum("bob@test.zorvi"))["data"]["phone"], "13800000000");
  peer_->route("/mobile", {{"status", 500}});
  const Json failed = wait(ImHttpManager::getOpsPhoneNum("bob@test.zorvi"));
  EXPECT_EQ(failed["ret"], false);
  EXPECT_TRUE(failed.contains("errorcode"));

  auto wifi = wait(ImHttpManager::getSsidAndPassword());
  ASSERT_TRUE(wifi);
  EXPECT_EQ(wifi->wifiPassword, std::string("pw-alice"));
  peer_->route("/package/newapi/it_plugin/wifi_login.belmo",
               {{"json", {{"ret", true}, {"errcode", 0}, {"data", J::object()}}}});
  EXPECT_FALSE(wait(ImHttpManager::getSsidAndPassword()));
}

TEST_F(RepliesTest, DoorCardNumber) {
  StorageUtil::_ins().putString(StorageUtil::_ins().verifyTokenKey(), "token-1");
  const std::size_t printed = peer_->reports("CARD_EXCHANGE").size();
  EXPECT_EQ(wait(ImHttpManager::getCardIdByWorkId("W7")), QString("IC-W7"));
  // What the peer saw: the token in the header, none in the query.
  const auto seen = peer_->awaitReports("CARD_EXCHANGE", printed + 1);
  ASSERT_EQ(seen.size(), printed + 1);
  EXPECT_EQ(seen.back(), (J{{"headerToken", "token-1"}, {"queryToken", nullptr}}));
  const std::string path = "/package/newapi/nck/moka/exchangeTokenNew.belmo";
  for (J failure : {J{{"status", 500}}, J{{"text", "not json"}}, J{{"json", {{"ICNO", 5}}}}}) {
    SCOPED_TRACE(failure.dump());
    peer_->route(path, failure);
    EXPECT_EQ(wait(ImHttpManager::getCardIdByWorkId("W7")), QString());
  }
}

TEST_F(RepliesTest, ClientConfiguration) {
  wait(ImHttpManager::getClientConfig());
  ASSERT_TRUE(ZorviNavConfig::clientConfig());
  EXPECT_EQ(ZorviNavConfig::clientConfig()->calendarUrl, base().toStdString() + "/calendar");
  // The mobile to-do menu's three pages.
  EXPECT_EQ(ZorviNavConfig::clientConfig()->mobileApproveListUrl,
            base().toStdString() + "/todo/approve");
  EXPECT_EQ(ZorviNavConfig::clientConfig()->mobileTodoProjectUrl,
            base().toStdString() + "/todo/project");
  EXPECT_EQ(ZorviNavConfig::clientConfig()->notepadListUrl, base().toStdString() + "/todo/notepad");
  const auto stored = StorageUtil::_ins().getString("client_config");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->contains("calendarUrl"));

  // A refused change brings nothing back and announces nothing.
  auto& updated = listen("update_config");
  peer_->route("/package/newapi/configuration/setclientconfig.belmo",
               {{"json", {{"ret", true}, {"errcode", 5}, {"data", {{"version", 3}}}}}});
  ClientConfigData change;
  change.key = "kStarContact";
  EXPECT_FALSE(wait(ImHttpManager::setClientConfig(change)));
  EXPECT_TRUE(updated.empty());
}

TEST_F(RepliesTest, MalformedRepliesFailWithATypeError) {
  peer_->route("/push/zvapi/token/getmsgsettings.belmo",
               {{"json", {{"ret", true}, {"errcode", 0}, {"data", {{"push_flag", "5"}}}}}});
  EXPECT_ANY_THROW(wait(ImHttpManager::getPushMsgSettings()));
  peer_->route("/push/zvapi/token/getmsgsettings.belmo", {{"json", {{"ret", "yes"}}}});
  EXPECT_ANY_THROW(wait(ImHttpManager::getPushMsgSettings()));
  peer_->route("/push/zvapi/token/getmsgsettings.belmo", {{"text", "<html>"}});
  EXPECT_FALSE(wait(ImHttpManager::getPushMsgSettings()));
}

TEST_F(RepliesTest, Favourites) {
  const std::string path = "/package/newapi/favourite/get.belmo";
  // The first page (no id), then the page after the last id shown, then an
  // empty page at the end.
  auto list = wait(ImHttpManager::getCollectionMessageList(Json()));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].msgid, "fav1");
  EXPECT_EQ(list[0].id, 1);
  EXPECT_EQ(list[2].id, 3);
  EXPECT_EQ(list[2].type, 5);
  ASSERT_TRUE(list[2].fileModel);
  EXPECT_EQ(list[2].fileModel->fileName, "plan.pdf");
  EXPECT_EQ(list[2].fileModel->msgId, "fav3");
  EXPECT_EQ(wait(ImHttpManager::getCollectionMessageList("3")).front().id, 4);
  EXPECT_EQ(wait(ImHttpManager::getCollectionMessageList("6")).size(), 2u);
  EXPECT_TRUE(wait(ImHttpManager::getCollectionMessageList("8")).empty());
  EXPECT_EQ(list[0].collectionDate, 1796112000000LL);  // 2026-12-01T08:00:00Z

  // Unreadable items are left out; the others stay.
  peer_->route(path,
               {{"json",
                 {{"ret", true},
                  {"data", J::array({J{{"id", 7}, {"message", "{\"msgid\":\"ok\",\"id\":70}"}},
                                     J{{"id", 8}, {"message", "{broken"}},
                                     J{{"id", 9}, {"message", 5}}, J("text"),
                                     J{{"message", "{\"msgid\":\"noid\",\"collectionDate\":5}"},
                                       {"updateTime", "yesterday"}}})}}}});
  list = wait(ImHttpManager::getCollectionMessageList(0));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].msgid, "ok");
  EXPECT_EQ(list[0].id, 7);  // the list's id, not the message's
  EXPECT_EQ(list[0].collectionDate, 0);
  EXPECT_EQ(list[1].id, 0);
  EXPECT_EQ(list[1].collectionDate, 5);  // its own date without a readable "updateTime"
  peer_->route(path, {{"fail", 1}});
  EXPECT_TRUE(wait(ImHttpManager::getCollectionMessageList(0)).empty());

  EXPECT_TRUE(wait(ImHttpManager::addCollectionMessage(Json{{"msgId", "m"}})));
  peer_->route("/package/newapi/favourite/new.belmo", {{"mode", "close"}});
  EXPECT_FALSE(wait(ImHttpManager::addCollectionMessage(Json{{"msgId", "m"}})));
}

TEST_F(RepliesTest, ServerStickerPacks) {
  const std::string path = "/file/v1/emo/d/e/config";
  auto packs = wait(ImHttpManager::getServiceEmotions());
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].pkgid, std::optional<std::string>("p1"));
  EXPECT_EQ(packs[0].fileSize, std::optional<std::int64_t>(10));
  const J request = lastTo(path);
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["query"]["p"], "Mac");
  EXPECT_EQ(request["query"]["u"], "alice");
  EXPECT_EQ(request["query"]["d"], "test.zorvi");

  struct Row {
    const char* name;
    J route;
    std::vector<std::string> ids;
  };
  const std::vector<Row> rows = {
      {"two packs",
       {{"json", J::array({J{{"pkgid", "a"}}, J{{"pkgid", "b"}, {"exist", true}}})}},
       {"a", "b"}},
      {"non-objects are skipped", {{"json", J::array({1, "x", J{{"pkgid", "c"}}})}}, {"c"}},
      {"empty list", {{"json", J::array()}}, {}},
      {"server error", {{"status", 500}, {"text", "boom"}}, {}},
      {"closed", {{"mode", "close"}}, {}},
      {"not JSON", {{"text", "<html>"}}, {}},
      {"an object, not a list", {{"json", {{"pkgid", "a"}}}}, {}},
      {"a wrongly typed pack spoils the list",
       {{"json", J::array({J{{"pkgid", "a"}}, J{{"pkgid", 5}}})}},
       {}},
      {"a wrongly typed size", {{"json", J::array({J{{"pkgid", "a"}, {"file_size", "10"}}})}}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    peer_->route(path, row.route);
    std::vector<std::string> got;
    for (const auto& p : wait(ImHttpManager::getServiceEmotions()))
      got.push_back(p.pkgid.value_or("?"));
    EXPECT_EQ(got, row.ids);
  }
}

// The profile, group and workbench calls hand back their model classes; a
// reply of the wrong shape fails the call with a type error instead of
// giving half-read records, and a refusal or failure gives the empty list.
TEST_F(RepliesTest, ModelRepliesAndTheirMalformedForms) {
  const std::string profilePath = "/package/newapi/profile/set_profile.belmo";
  const std::string moodsPath = "/package/newapi/workplatform/mine/get_moods.belmo";
  const std::string groupsPath = "/package/newapi/mucmanage/search.belmo";
  const std::string pluginsPath = "/package/newapi/muc_plugin/get_muc_plugins_new.belmo";
  const std::string workbenchPath = "/package/newapi/workplatform/workbench/get_configs.belmo";

  auto avatar = wait(ImHttpManager::updateUserAvatar("https://f/a.png"));
  ASSERT_EQ(avatar.size(), 1u);
  EXPECT_EQ(avatar[0].url, std::optional<std::string>("https://f/a.png"));
  EXPECT_EQ(avatar[0].domain, std::optional<std::string>("test.zorvi"));
  EXPECT_EQ(
      avatar[0].toJson().dump(),
      R"({"user":"alice","domain":"test.zorvi","version":"2","mood":"","url":"https://f/a.png"})");

  auto groups = wait(ImHttpManager::getMyGroupList("", 0, "", 1));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].mucName, std::optional<std::string>("team@conference.test.zorvi"));
  EXPECT_EQ(groups[0].time, std::optional<std::int64_t>(1765000000000));
  EXPECT_FALSE(groups[0].isUndisturb);

  // Each row: a call, the peer's answer, and what the call gives (-1: it throws).
  struct Row {
    const char* name;
    std::string path;
    J reply;
    int count;
  };
  using Call = std::function<size_t()>;
  const std::map<std::string, Call> calls = {
      {profilePath, [] { return wait(ImHttpManager::saveMood("x")).size(); }},
      {moodsPath, [] { return wait(ImHttpManager::getMoodOptional()).size(); }},
      {groupsPath, [] { return wait(ImHttpManager::getMyGroupList("", 0, "", 1)).size(); }},
      // A new group each time: a list that came back is cached for its group.
      {pluginsPath,
       [] {
         static int n = 0;
         const QString group = QString("odd%1@conference.test.zorvi").arg(++n);
         return wait(ImHttpManager::getPlugin(group)).size();
       }},
      {workbenchPath, [] { return wait(ImHttpManager::getWorkBenchConfigListV2()).size(); }},
  };
  const auto ok = [](J data) { return J{{"json", {{"ret", true}, {"data", std::move(data)}}}}; };
  const std::vector<Row> rows = {
      {"profile: no data", profilePath, J{{"json", {{"ret", true}}}}, 0},
      {"profile: refused still reads the records", profilePath,
       J{{"json", {{"ret", false}, {"data", J::array({J{{"mood", "m"}}})}}}}, 1},
      {"profile: missing keys are null", profilePath, ok(J::array({J::object()})), 1},
      {"profile: a number for a text", profilePath, ok(J::array({J{{"version", 2}}})), -1},
      {"profile: a text among the records", profilePath, ok(J::array({"x"})), -1},
      {"moods: not a list", moodsPath, ok(J{{"icon", "a"}}), 0},
      {"moods: a list for a text", moodsPath, ok(J::array({J{{"text", J::array()}}})), -1},
      {"groups: refused", groupsPath,
       J{{"json", {{"ret", false}, {"data", J::array({J::object()})}}}}, 0},
      {"groups: undisturbed flag", groupsPath, ok(J::array({J{{"isUndisturb", true}}})), 1},
      {"groups: time as text", groupsPath, ok(J::array({J{{"time", "1765"}}})), -1},
      {"groups: flag as number", groupsPath, ok(J::array({J{{"isUndisturb", 1}}})), -1},
      {"groups: transport failure", groupsPath, J{{"mode", "close"}}, 0},
      {"plugins: null plug-in data", pluginsPath, ok(J::array({J{{"plugin_data", nullptr}}})), 1},
      {"plugins: plug-in data not a map", pluginsPath, ok(J::array({J{{"plugin_data", "x"}}})), -1},
      {"plugins: icon type as text", pluginsPath,
       ok(J::array({J{{"plugin_data", {{"icontype", "1"}}}}})), -1},
      {"workbench: children not a list", workbenchPath, ok(J::array({J{{"children", "x"}}})), -1},
      {"workbench: a wrongly typed entry", workbenchPath,
       ok(J::array({J{{"children", J::array({J{{"sortNum", "3"}}})}}})), -1},
      {"workbench: server error", workbenchPath, J{{"status", 500}}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    peer_->route(row.path, row.reply);
    if (row.count < 0) {
      EXPECT_ANY_THROW(calls.at(row.path)());
    } else {
      EXPECT_EQ(calls.at(row.path)(), static_cast<size_t>(row.count));
    }
  }
  // A failed conversion cached nothing: the next call asks the server again.
  peer_->route(pluginsPath, ok(J::array({J{{"plugin_data", "x"}}})));
  const size_t before = sent(pluginsPath).size();
  EXPECT_ANY_THROW(wait(ImHttpManager::getPlugin("bad@conference.test.zorvi")));
  peer_->clearRoutes();
  EXPECT_EQ(wait(ImHttpManager::getPlugin("bad@conference.test.zorvi")).size(), 1u);
  EXPECT_EQ(sent(pluginsPath).size(), before + 2);
}

}  // namespace
