// The desktop's to-do creator for a stored message: the record search and the group plug-in
// closed, the web views hidden, the creation page opened as a 500 x 330 popup centred on the
// window, and "setTodoData" run in it with the message's data; without an address the data
// still goes to view -1, and a message that is not stored opens nothing.
#include "manager/todo_manager.h"

#include "cache/cache_data.h"
#include "models/client_config_entity.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "provider/dialogue_provider.h"
#include "testing/store_fixture.h"
#include "testing/widget_app.h"
#include "utils/pc_webview_control.h"

#include "platform/channel/channel.h"

#include <QWidget>

namespace {

using namespace store_test;

class TodoCreatorTest : public StoreTest {
 public:
  static void SetUpTestSuite() { testing_support::widgetApp(); }

 protected:
  void SetUp() override {
    StoreTest::SetUp();
    CacheData::nickCache.clear();
    PCWebViewControl::resetForTest();
    TodoManager::resetForTest();
    PCWebViewControl::setMessengerForTest(&messenger);
    platform::channel::MethodChannel(messenger, QStringLiteral("webview_mac"))
        .setMethodCallHandler(
            [this](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
              calls.push_back({call.method, call.arguments.toMap()});
              if (call.method == QLatin1String("showWebView"))
                r.success(QVariantMap{{"tag", 7}});
              else
                r.success();
            });
    window.resize(1000, 700);
    exec(
        "insert into IM_Message (msgid, xmppid, realjid, m_from, m_to, content, type, status, "
        "direction, read_flag, last_update_time) values ('tc1', 'bob@d1', 'bob@d1', 'bob@d1', ?, "
        "?, 1, 2, 0, 2, 5000)",
        {kMe, std::string("见 </script> \u2028 \"明天\"")});
  }
  void TearDown() override {
    PCWebViewControl::resetForTest();
    TodoManager::resetForTest();
    ZorviNavConfig::clientConfig().reset();
    CacheData::nickCache.clear();
    StoreTest::TearDown();
  }
  static std::shared_ptr<DialogueProvider> row(const std::string& id) {
    auto r = std::make_shared<DialogueProvider>();
    r->xmppid = "bob@d1";
    r->msgid = id;
    r->mFrom = "bob@d1";
    return r;
  }
  void show(const std::string& id) {
    wait(TodoManager::showTodoCreator(
        [this](const platform::pages::Action& a) { actions.push_back(a.type); }, &window, row(id)));
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& [m, args] : calls)
      out.push_back(m.toStdString());
    return out;
  }

  platform::channel::Messenger messenger;
  QWidget window;
  std::vector<std::pair<QString, QVariantMap>> calls;
  std::vector<std::string> actions;
};

TEST_F(TodoCreatorTest, OpensTheCreationPageCentredAndHandsItTheData) {
  ClientConfig config;
  config.todoCreateUrl = "https://todo.test.zorvi/create";
  ZorviNavConfig::clientConfig() = config;
  show("tc1");
  EXPECT_EQ(actions, (std::vector<std::string>{HomePagePcAction::changeRecordSearchShow,
                                               TopTitleBarComponentAction::setCurrentMucPlugin}));
  ASSERT_EQ(methods(),
            (std::vector<std::string>{"hideAllWebView", "showWebView", "runJavaScript"}));
  const QVariantMap open = calls[1].second;
  EXPECT_EQ(open.value("url").toString(), "https://todo.test.zorvi/create");
  EXPECT_EQ(open.value("left").toInt(), 250);
  EXPECT_EQ(open.value("top").toInt(), 150);
  EXPECT_EQ(open.value("width").toInt(), 500);
  EXPECT_EQ(open.value("height").toInt(), 330);
  EXPECT_TRUE(open.value("isPopup").toBool());
  EXPECT_EQ(PCWebViewControl::inConversationIds(), std::vector<int>{7});
  const QVariantMap run = calls[2].second;
  EXPECT_EQ(run.value("functionName").toString(), "setTodoData");
  EXPECT_EQ(run.value("identifier").toInt(), 7);
  const QString text = run.value("executeString").toString();
  EXPECT_FALSE(text.contains(QStringLiteral("</")));
  const Json data = Json::parse(text.toStdString());
  EXPECT_EQ(data["msgid"], "tc1");
  EXPECT_EQ(data["index"], 0);
  EXPECT_EQ(data["data"][0]["content"], "见 </script> \u2028 \"明天\"");
}

// The creator belongs to the conversation it was opened in: another conversation closes it,
// its own does not; a second creator replaces the first; a closed view is the creator's only
// once, and only its own identifier (or every view) counts.
TEST_F(TodoCreatorTest, TheCreatorClosesWithItsConversationAndIsForgottenOnce) {
  ClientConfig config;
  config.todoCreateUrl = "https://todo.test.zorvi/create";
  ZorviNavConfig::clientConfig() = config;
  auto closes = [this] {
    std::vector<int> out;
    for (const auto& [m, args] : calls)
      if (m == QLatin1String("closeWebView"))
        out.push_back(args.value("identifier").toInt());
    return out;
  };
  show("tc1");
  wait(TodoManager::closeTodoCreator(QStringLiteral("bob@d1")));
  EXPECT_TRUE(closes().empty());
  show("tc1");
  EXPECT_EQ(closes(), std::vector<int>{7}) << "the first creator closes before the second opens";
  EXPECT_EQ(methods().back(), "runJavaScript");
  wait(TodoManager::closeTodoCreator(QStringLiteral("carol@d1")));
  EXPECT_EQ(closes(), (std::vector<int>{7, 7}));
  EXPECT_TRUE(PCWebViewControl::inConversationIds().empty());
  EXPECT_FALSE(TodoManager::creatorClosed(8));
  EXPECT_TRUE(TodoManager::creatorClosed(7));
  EXPECT_FALSE(TodoManager::creatorClosed(7));
  show("tc1");
  EXPECT_TRUE(TodoManager::creatorClosed(std::nullopt)) << "every view closed takes it along";
  wait(TodoManager::closeTodoCreator());
  EXPECT_EQ(closes().size(), 2u) << "nothing left to close";
}

TEST_F(TodoCreatorTest, WithoutAnAddressTheDataStillGoesToViewMinusOne) {
  show("tc1");
  ASSERT_EQ(methods(), (std::vector<std::string>{"hideAllWebView", "runJavaScript"}));
  EXPECT_EQ(calls[1].second.value("identifier").toInt(), -1);
  EXPECT_EQ(calls[1].second.value("functionName").toString(), "setTodoData");
}

TEST_F(TodoCreatorTest, AMessageThatIsNotStoredOpensNothing) {
  ClientConfig config;
  config.todoCreateUrl = "https://todo.test.zorvi/create";
  ZorviNavConfig::clientConfig() = config;
  show("not-stored");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(actions.empty());
}

}  // namespace
