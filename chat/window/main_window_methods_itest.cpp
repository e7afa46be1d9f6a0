// The main window's window methods against the demo user's database and the
// REST peer: answers, "null" for what is unknown, malformed arguments, the
// events they commit and the ones whose service is not there yet.
#include "manager/home_peers_fixture.h"

#include "window/main_window_methods.h"

#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "utils/event_bus.h"

#include <nlohmann/json.hpp>

#include <any>

namespace {

using home_test::HomePeersTest;

const char* const kMwmConfigPath = "/package/newapi/configuration/setclientconfig.belmo";

class MainWindowMethodsTest : public HomePeersTest {
 protected:
  QVariant call(const char* name, QVariant argument = QVariant()) {
    auto handler = main_window_methods::onMethodCall(QString::fromLatin1(name));
    if (!handler)
      throw std::logic_error(std::string("no handler for ") + name);
    return testing_support::wait(handler(std::move(argument)));
  }
  // The events of `name` committed while the test runs.
  std::vector<std::any>& record(const QString& name) {
    auto& list = events_[name];
    handles_.push_back({name, EventBus::instance().addEvent(
                                  name, [&list](const QString&, const std::any& p,
                                                const std::any&) { list.push_back(p); })});
    return list;
  }
  void TearDown() override {
    for (const auto& [name, h] : handles_)
      EventBus::instance().removeEvent(name, h);
    HomePeersTest::TearDown();
  }
  std::size_t configChanges() { return rest().requestsTo(kMwmConfigPath).size(); }
  std::map<QString, std::vector<std::any>> events_;
  std::vector<std::pair<QString, EventBus::Handle>> handles_;
};

TEST_F(MainWindowMethodsTest, EveryNameOfTheTableIsAnsweredAndNoOther) {
  const QStringList names = main_window_methods::names();
  EXPECT_EQ(names.size(), 31);
  for (const char* name : {"queryRecentConversation", "getGroupPermission", "CAPTURE_WINDOW_CLOSE",
                           "SEND_MESSAGE_FROM_PC", "copy_image_to_editor", "OPEN_WINDOW_FROM_PC",
                           "SEND_SCHEME_FROM_PC"})
    EXPECT_TRUE(names.contains(name)) << name;
  EXPECT_FALSE(main_window_methods::onMethodCall("queryrecentconversation"));
  EXPECT_FALSE(main_window_methods::onMethodCall(""));
}

TEST_F(MainWindowMethodsTest, LocalLookupsOfWhatIsUnknownAnswerNull) {
  struct Case {
    const char* name;
    QVariant argument;
    QVariant expected;
  };
  const Case cases[] = {
      {"getLocalUserCardInfoFromPC", QString("nobody@zorvi.local"), QString("null")},
      {"getGroupCardInfoFromDB", QString("nogroup@conference.zorvi.local"), QString("null")},
      {"getGroupPermission", QVariantMap{{"groupId", "g@conference.zorvi.local"}, {"userId", ""}},
       QVariant::fromValue<qint64>(-1)},
      {"getGroupPermission", QVariantMap{{"userId", "demo@zorvi.local"}},
       QVariant::fromValue<qint64>(-1)},
      {"getGroupPermission",
       QVariantMap{{"groupId", "g@conference.zorvi.local"}, {"userId", "demo@zorvi.local"}},
       QVariant::fromValue<qint64>(-1)},
      {"queryRecentConversationInGroup", QString("g@conference.zorvi.local"), QVariantList()},
      {"getGroupNotificationStatus", QString("g@conference.zorvi.local"), true},
      {"getGroupStickStatus", QString("g@conference.zorvi.local"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.name, c.argument), c.expected);
  }
}

TEST_F(MainWindowMethodsTest, MalformedArgumentsFailTheCall) {
  struct Case {
    const char* name;
    QVariant argument;
  };
  const Case cases[] = {
      {"getGroupPermission", QString("not a map")},
      {"getGroupPermission", QVariantMap{{"groupId", 5}, {"userId", "u"}}},
      {"quitGroup", 12},
      {"searchUserByText", QVariantList{}},
      {"setGroupNotificationStatus", QString("{not json")},
      {"setGroupNotificationStatus", QString(R"({"groupId": 1, "targetStatus": true})")},
      {"getUserInfoMapByUserIdFromPC", QVariantMap{{"jidList", QVariantList{1, 2}}}},
      {"OPEN_AVATAR_WINDOW", QString("x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ANY_THROW(call(c.name, c.argument));
  }
  EXPECT_EQ(configChanges(), 0u);
}

TEST_F(MainWindowMethodsTest, TheNotificationSwitchSendsTheChangeAndReloads) {
  loginDemo();
  auto& reloads = record("RELOAD_CONVERSATION_LIST");
  auto& groupLists = record("update_my_group_list");
  // Without "targetStatus": false, and nothing is sent.
  EXPECT_EQ(
      call("setGroupNotificationStatus", QString(R"({"groupId": "g@conference.zorvi.local"})")),
      QVariant(false));
  EXPECT_EQ(configChanges(), 0u);
  EXPECT_TRUE(reloads.empty());

  EXPECT_EQ(call("setGroupNotificationStatus",
                 QString(R"({"groupId": "g@conference.zorvi.local", "targetStatus": false})")),
            QVariant(true));
  const auto sent = rest().awaitRequestsTo(kMwmConfigPath, 1);
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].value("body", std::string("{}")));
  EXPECT_EQ(body.value("key", ""), "kNoticeStickJidDic");
  EXPECT_EQ(body.value("subkey", ""), "g@conference.zorvi.local");
  EXPECT_EQ(body.value("value", ""), "1");
  EXPECT_EQ(body.value("type", 0), 1);
  EXPECT_EQ(body.value("username", ""), "demo");
  // The server's new state is stored: the group is muted now.
  EXPECT_EQ(call("getGroupNotificationStatus", QString("g@conference.zorvi.local")),
            QVariant(false));
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_EQ(std::any_cast<QString>(reloads[0]), QString());
  ASSERT_EQ(groupLists.size(), 1u);
  EXPECT_EQ(std::any_cast<QString>(groupLists[0]), "updateNotificationStatus");
}

TEST_F(MainWindowMethodsTest, EventMethodsCommitForTheMainWindowsPages) {
  auto& departments = record("OPEN_DEPARTMENT");
  auto& avatars = record("PC_SHOW_AVATAR_DIALOG");
  auto& pastes = record("copy_image_to_editor");
  EXPECT_FALSE(call("OPEN_DEPARTMENT_FROM_PC", QString("总部/研发")).isValid());
  EXPECT_FALSE(call("OPEN_DEPARTMENT_FROM_PC", QVariant()).isValid());
  const QVariantMap avatar{{"userId", "chen.hao@zorvi.local"}, {"AVATAR_URL", "http://a/b.png"}};
  call("OPEN_AVATAR_WINDOW", avatar);
  call("copy_image_to_editor", QVariantMap());
  ASSERT_EQ(departments.size(), 2u);
  EXPECT_EQ(std::any_cast<QString>(departments[0]), "总部/研发");
  EXPECT_EQ(std::any_cast<QString>(departments[1]), QString());
  ASSERT_EQ(avatars.size(), 1u);
  EXPECT_EQ(std::any_cast<QVariantMap>(avatars[0]), avatar);
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(std::any_cast<QString>(pastes[0]), QString());
}

TEST_F(MainWindowMethodsTest, CardsAndTheUserNameComeFromTheMainWindowsSession) {
  ZorviBaseInfo::_instance().userName = "demo";
  EXPECT_EQ(call("GET_LOGINED_USER_NAME"), QVariant(QString("demo")));
  const QString card =
      call("getUserInfoByUserIdFromPC", QString("chen.hao@zorvi.local")).toString();
  const auto json = nlohmann::json::parse(card.toStdString(), nullptr, false);
  ASSERT_TRUE(json.is_object()) << card.toStdString();
  EXPECT_EQ(json.value("name", ""), "陈浩");
  // Now known locally as well.
  ASSERT_TRUE(testing_support::pumpUntil([&] {
    return call("getLocalUserCardInfoFromPC", QString("chen.hao@zorvi.local")).toString() != "null";
  }));
}

TEST_F(MainWindowMethodsTest, TheCardWindowsOperationsAnswerFromTheStoreAndThePeer) {
  const QString base = testing_support::q(rest().base());
  ZorviNavConfig::mobileurl = base + "/mobile";
  auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
  for (const auto& [jid, isdel] : std::vector<std::pair<std::string, int>>{
           {"chen.hao@zorvi.local", 0}, {"wu.tao@zorvi.local", 1}})
    platform::async::testing::wait(
        db.execute("insert or replace into IM_USER_CONFIG (pkey, subkey, value, version, isdel) "
                   "values ('kStarContact', ?, '1', 0, ?)",
                   {jid, isdel}));
  // The star mark: a live row only.
  const std::pair<const char*, bool> stars[] = {
      {"chen.hao@zorvi.local", true}, {"wu.tao@zorvi.local", false}, {"nobody@zorvi.local", false}};
  for (const auto& [jid, on] : stars)
    EXPECT_EQ(call("getStarManStatusFromPC", QString(jid)), QVariant(on)) << jid;

  // A change answers the state in force: the wanted one, or the old one on a failure.
  struct Change {
    const char* what;
    bool wanted;
    const char* jid;
    bool refused;
    bool answer;
  };
  const Change changes[] = {
      {"star", true, "wu.tao@zorvi.local", false, true},
      {"a refused unstar", false, "chen.hao@zorvi.local", true, true},
      {"unstar", false, "chen.hao@zorvi.local", false, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    rest().clearRoutes();
    if (c.refused)
      rest().route(kMwmConfigPath, {{"fail", 1}});
    const std::size_t before = configChanges();
    EXPECT_EQ(call("changeStarManFromPC",
                   QVariantMap{{"boolParam", c.wanted}, {"userIdDomain", QString(c.jid)}}),
              QVariant(c.answer));
    const auto sent = rest().awaitRequestsTo(kMwmConfigPath, before + 1);
    ASSERT_EQ(sent.size(), before + 1);
    const auto body = nlohmann::json::parse(sent.back().value("body", std::string("{}")));
    EXPECT_EQ(body.value("key", ""), "kStarContact");
    EXPECT_EQ(body.value("subkey", ""), c.jid);
    EXPECT_EQ(body.value("type", 0), c.wanted ? 1 : 2);
    EXPECT_EQ(body.value("value", ""), c.wanted ? "1" : "0");
    EXPECT_EQ(body.value("operate_plat", ""), "Mac");
    EXPECT_EQ(call("getStarManStatusFromPC", QString(c.jid)), QVariant(c.answer));
  }

  // The phone number, or null when the look-up gives none.
  rest().clearRoutes();
  EXPECT_EQ(call("getPhoneNumberFromPC", QString("chen.hao@zorvi.local")),
            QVariant(QString("13800000000")));
  rest().route("/mobile", {{"json", {{"ret", true}, {"errcode", 0}}}});
  const QVariant none = call("getPhoneNumberFromPC", QString("chen.hao@zorvi.local"));
  EXPECT_TRUE(none.isNull());

  // "send message" opens the single chat in the home.
  auto& opened = record("create_temp_and_scrollto_session");
  EXPECT_FALSE(call("SEND_MESSAGE_FROM_PC", QString()).isValid());
  EXPECT_TRUE(opened.empty()) << "a card without an id opens no chat";
  EXPECT_FALSE(call("SEND_MESSAGE_FROM_PC", QString("chen.hao@zorvi.local")).isValid());
  ASSERT_EQ(opened.size(), 1u);
  const auto c = std::any_cast<std::shared_ptr<Conversation>>(opened[0]);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "chen.hao@zorvi.local");
  EXPECT_EQ(c->realJid, "chen.hao@zorvi.local");
  EXPECT_EQ(c->chatType.value_or(-1), 0);
  EXPECT_EQ(c->unreadCount.value_or(-1), 0);
  EXPECT_TRUE(c->title.isEmpty());
}

}  // namespace
