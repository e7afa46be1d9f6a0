// The conversation list's row menus against both peers: each switch sends the
// client configuration the REST peer expects, once, from the list instance
// that opened the menu.
#include "manager/home_peers_fixture.h"

#include "models/conversation.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_component.h"

#include "platform/pages/page.h"
#include "testing/widget_app.h"

#include <QApplication>

namespace {

class HomeRowMenuTest : public home_test::HomePeersTest {
 public:
  // The list builds widgets: a widget application before anything else.
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void syncDemo() {
    loginDemo();
    bool done = false;
    platform::async::spawn([&done]() -> QCoro::Task<void> {
      co_await LoginCompleteManager::loginComplete();
      done = true;
    });
    ASSERT_TRUE(advanceUntil([&] { return done; }, 5000, 500));
    ASSERT_TRUE(
        advanceUntil([&] { return rows("select xmppid from IM_User").size() >= 21; }, 5000, 500));
  }
};

// The row menus, as the REST peer received their client configuration.
struct ClgHost {
  ConversationListComponentState list;
};

TEST_F(HomeRowMenuTest, RowMenusSendTheClientConfigurationThePeerExpects) {
  syncDemo();
  auto page = std::make_shared<platform::pages::Page<ClgHost>>();
  page->initState = [](const QVariantMap&) { return ClgHost{}; };
  page->addSlot<ConversationListComponentState>(
      "list", ConversationListComponent::create(),
      {[](const ClgHost& h) { return h.list; },
       [](ClgHost& h, const ConversationListComponentState& s) { h.list = s; }});
  struct HostView : platform::pages::View<ClgHost> {
    void render(const ClgHost&) override {}
  };
  page->view = platform::pages::viewOf<ClgHost, HostView>();
  std::unique_ptr<QWidget> widget(page->build());
  auto* view = static_cast<platform::pages::View<ClgHost>*>(widget.get());
  ASSERT_TRUE(advanceUntil(
      [&] { return view->context().state().list.conversationList.size() == 9; }, 3000, 100));
  const auto rowOf = [&](const QString& id) {
    for (const auto& c : view->context().state().list.conversationList)
      if (c->id == id)
        return c;
    return ConversationPtr();
  };
  struct Case {
    const char* name;
    const char* action;
    QString id;
    bool isOn;
    std::string key, subkey, value;
    int type;
  };
  const std::vector<Case> cases = {
      {"stick a single chat", ConversationListAction::setStickTop, "chen.hao@zorvi.local", true,
       "kStickJidDic", "chen.hao@zorvi.local<>chen.hao@zorvi.local",
       R"({"topType":"1","chatType":"0"})", 1},
      {"unstick the sticky one", ConversationListAction::setStickTop, "lin.xiaoyu@zorvi.local",
       false, "kStickJidDic", "lin.xiaoyu@zorvi.local<>lin.xiaoyu@zorvi.local",
       R"({"topType":"0","chatType":"0"})", 2},
      {"mute a group", ConversationListAction::setNotificationOpen, "aurora@conference.zorvi.local",
       false, "kNoticeStickJidDic", "aurora@conference.zorvi.local", "1", 1},
      {"unmute the muted group", ConversationListAction::setNotificationOpen,
       "design-review@conference.zorvi.local", true, "kNoticeStickJidDic",
       "design-review@conference.zorvi.local", "0", 2},
      {"star a colleague", ConversationListAction::setStartMark, "wang.fang@zorvi.local", true,
       "kStarContact", "wang.fang@zorvi.local", "1", 1},
  };
  const std::string path = "/package/newapi/configuration/setclientconfig.belmo";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sentBefore = rest().requestsTo(path).size();
    auto row = rowOf(c.id);
    ASSERT_TRUE(row);
    view->dispatch(platform::pages::makeAction(
        c.action, ConversationSwitchPayload{row, c.isOn, ConversationListType::all}));
    ASSERT_TRUE(
        advanceUntil([&] { return rest().requestsTo(path).size() > sentBefore; }, 3000, 100));
    const auto sent = rest().requestsTo(path);
    EXPECT_EQ(sent.size(), sentBefore + 1) << "one request, from the instance that opened the menu";
    const auto body = nlohmann::json::parse(sent.back().value("body", std::string("{}")));
    EXPECT_EQ(body.value("key", ""), c.key);
    EXPECT_EQ(body.value("subkey", ""), c.subkey);
    EXPECT_EQ(body.value("value", ""), c.value);
    EXPECT_EQ(body.value("type", 0), c.type);
    EXPECT_EQ(body.value("operate_plat", ""), "Mac");
    EXPECT_EQ(body.value("username", ""), "demo");
  }
}

}  // namespace
