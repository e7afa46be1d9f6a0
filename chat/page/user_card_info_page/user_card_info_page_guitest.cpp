// The single-chat information page against the REST peer and the user's real database: the
// switches read from the stored configuration, the bodies the peer receives for mute and stick
// on and off, a switch that moves only with the answer and stays on a failure, and clearing the
// history (cancelled, then confirmed).
#include "manager/home_peers_fixture.h"

#include "page/user_card_info_page/user_card_info_page.h"
#include "tools/dio_manager.h"
#include "utils/event_bus.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include <QAbstractButton>
#include "testing/widget_app.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include "suite_test_path.h"

namespace {

class UserCardInfoPageTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    ZorviBaseInfo::_instance().domain = "zorvi.local";
    openRootNavigator(420, 700);
    page = UserCardInfoPage::create();
    for (const char* name : {"RELOAD_CONVERSATION_LIST", "clear_chat_record_by_xmppid"}) {
      const QString n = QString::fromLatin1(name);
      handles.push_back({n, EventBus::instance().addEvent(
                                n, [this](const QString& e, const std::any& p, const std::any&) {
                                  events[e].push_back(p);
                                })});
    }
  }
  void TearDown() override {
    for (const auto& [n, h] : handles)
      EventBus::instance().removeEvent(n, h);
    closeRootNavigator();
    rootTask.reset();
    HomePeersTest::TearDown();
  }

  void open(const QString& jid) {
    root = page->build({{"userId", jid}, {"userName", "陈浩"}, {"imageUrl", ""}});
    rootTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(root));
    nav->show();
  }
  UserCardInfoState state() {
    return static_cast<platform::pages::View<UserCardInfoState>*>(root)->context().state();
  }
  QAbstractButton* button(const char* name) {
    return root->findChild<QAbstractButton*>(QString::fromLatin1(name));
  }
  bool shownOn(const char* name) { return button(name)->property("on").toBool(); }
  std::vector<nlohmann::json> sent() {
    std::vector<nlohmann::json> out;
    for (const auto& r : rest().requestsTo(configPath))
      out.push_back(nlohmann::json::parse(r.value("body", std::string("{}"))));
    return out;
  }
  // Waits for the reads of the stored state to end (the stick switch leaves its
  // first "on" for the stored value).
  void waitRead(bool stuck) {
    ASSERT_TRUE(testing_support::pumpUntil([&] { return state().stickTop == stuck; }, 5000));
    testing_support::settle(30);
  }
  void finishRequests() {
    auto& dio = DioManager::instance();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return dio.pendingRequests() == 0; }, 15000));
    testing_support::settle(50);
  }
  // The button of the dialog on screen now.
  QPushButton* dialogButton(const char* name) {
    QPushButton* b = nullptr;
    testing_support::pumpUntil(
        [&] {
          for (QPushButton* p : nav->findChildren<QPushButton*>(QString::fromLatin1(name)))
            if (p->isVisible())
              b = p;
          return b != nullptr;
        },
        3000);
    return b;
  }
  std::size_t stored(const std::string& jid) {
    return rows("select msgid from IM_Message where xmppid = ?", {jid}).size();
  }

  std::shared_ptr<platform::pages::Page<UserCardInfoState>> page;
  QWidget* root = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> rootTask;
  std::map<QString, std::vector<std::any>> events;
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  const std::string configPath = "/package/newapi/configuration/setclientconfig.belmo";
};

TEST_F(UserCardInfoPageTest, TheSwitchesStartFromTheStoredRows) {
  exec(
      "insert or replace into IM_USER_CONFIG (pkey, subkey, value, version, isdel) values "
      "('kNoticeStickJidDic', 'lin.xiaoyu@zorvi.local', '1', 0, 0)");
  exec(
      "insert or replace into IM_USER_CONFIG (pkey, subkey, value, version, isdel) values "
      "('kStickJidDic', 'lin.xiaoyu@zorvi.local<>lin.xiaoyu@zorvi.local', '{}', 0, 0)");
  open("lin.xiaoyu@zorvi.local");
  EXPECT_TRUE(state().stickTop) << "on until the read ends";
  EXPECT_TRUE(state().notificationOpen);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !state().notificationOpen; }, 5000));
  waitRead(true);
  EXPECT_FALSE(shownOn("userCardInfoNotification"));
  EXPECT_TRUE(shownOn("userCardInfoStick"));
}

TEST_F(UserCardInfoPageTest, TheSwitchesSendTheirChangesAndMoveOnlyWithTheAnswer) {
  open("chen.hao@zorvi.local");
  waitRead(false);
  EXPECT_TRUE(shownOn("userCardInfoNotification")) << "no mute row: notifications on";
  {
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    nav->grab().save(out + "/user-card-info-page.png");
  }
  struct Case {
    const char* what;
    const char* button;
    nlohmann::json route;  // of the configuration call; null: the peer's answer
    std::string key, subkey;
    int type;
    std::string value;  // the exact value, or the TopInfo's "topType" for stick changes
    bool after;         // the switch once the answer is in
  };
  const std::string jid = "chen.hao@zorvi.local";
  const Case cases[] = {
      {"mute", "userCardInfoNotification", nullptr, "kNoticeStickJidDic", jid, 1, "1", false},
      {"unmute", "userCardInfoNotification", nullptr, "kNoticeStickJidDic", jid, 2, "0", true},
      {"a refused mute keeps notifications on",
       "userCardInfoNotification",
       {{"fail", 1}},
       "kNoticeStickJidDic",
       jid,
       1,
       "1",
       true},
      {"stick", "userCardInfoStick", nullptr, "kStickJidDic", jid + "<>" + jid, 1, "1", true},
      {"unstick", "userCardInfoStick", nullptr, "kStickJidDic", jid + "<>" + jid, 2, "0", false},
      {"a refused stick keeps it off",
       "userCardInfoStick",
       {{"fail", 1}},
       "kStickJidDic",
       jid + "<>" + jid,
       1,
       "1",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rest().clearRoutes();
    if (!c.route.is_null())
      rest().route(configPath, c.route);
    const bool before = shownOn(c.button);
    const std::size_t reloads = events["RELOAD_CONVERSATION_LIST"].size();
    const std::size_t n = sent().size();
    QTest::mouseClick(button(c.button), Qt::LeftButton);
    EXPECT_EQ(shownOn(c.button), before) << "the tap alone moves nothing";
    ASSERT_TRUE(testing_support::pumpUntil([&] { return sent().size() == n + 1; }, 5000));
    const nlohmann::json body = sent().back();
    EXPECT_EQ(body.value("key", ""), c.key);
    EXPECT_EQ(body.value("subkey", ""), c.subkey);
    EXPECT_EQ(body.value("type", 0), c.type);
    EXPECT_EQ(body.value("operate_plat", ""), "Mac");
    EXPECT_EQ(body.value("username", ""), "demo");
    EXPECT_EQ(body.value("host", ""), "zorvi.local");
    if (c.key == "kStickJidDic") {
      const auto top = nlohmann::json::parse(body.value("value", std::string("{}")));
      EXPECT_EQ(top, (nlohmann::json{{"topType", c.value}, {"chatType", "0"}}));
    } else {
      EXPECT_EQ(body.value("value", ""), c.value);
    }
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return events["RELOAD_CONVERSATION_LIST"].size() == reloads + 1; }, 5000));
    finishRequests();
    EXPECT_EQ(shownOn(c.button), c.after);
    EXPECT_EQ(c.key == "kStickJidDic" ? state().stickTop : state().notificationOpen, c.after);
  }
}

TEST_F(UserCardInfoPageTest, ClearingAsksFirstThenDeletesTheMessagesAndSaysSo) {
  for (const char* id : {"c1", "c2", "c3"})
    exec(
        "insert or replace into IM_Message (msgid, xmppid, m_from, m_to, content, type, status, "
        "last_update_time) values (?, 'chen.hao@zorvi.local', 'chen.hao@zorvi.local', "
        "'demo@zorvi.local', 'hi', 1, 1, 1)",
        {id});
  exec(
      "insert or replace into IM_Message (msgid, xmppid, m_from, m_to, content, type, status, "
      "last_update_time) values ('w1', 'wu.tao@zorvi.local', 'wu.tao@zorvi.local', "
      "'demo@zorvi.local', 'hi', 1, 1, 1)");
  open("chen.hao@zorvi.local");
  waitRead(false);
  auto* clear = root->findChild<QWidget*>("userCardInfoClear");
  ASSERT_TRUE(clear);

  QTest::mouseClick(clear, Qt::LeftButton);
  QPushButton* cancel = dialogButton("clearHistoryCancel");
  ASSERT_TRUE(cancel);
  cancel->click();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !cancel->isVisible(); }, 3000));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  testing_support::settle(50);
  EXPECT_EQ(stored("chen.hao@zorvi.local"), 3u);
  EXPECT_TRUE(events["clear_chat_record_by_xmppid"].empty());

  QTest::mouseClick(clear, Qt::LeftButton);
  QPushButton* ok = dialogButton("clearHistoryOk");
  ASSERT_TRUE(ok);
  ok->click();
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return events["clear_chat_record_by_xmppid"].size() == 1; }, 5000));
  EXPECT_EQ(std::any_cast<bool>(events["clear_chat_record_by_xmppid"][0]), true);
  EXPECT_EQ(stored("chen.hao@zorvi.local"), 0u);
  EXPECT_EQ(stored("wu.tao@zorvi.local"), 1u) << "other conversations keep theirs";
}

}  // namespace
