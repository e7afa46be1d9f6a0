// The to-do hand-off of the in-app web page under the test's X server: the REST peer's to-do
// creation page ("todoCreateUrl"), opened for a stored message, says "todoWebIsLoaded" and gets
// "setTodoData" with the message's data; texts with the line and paragraph separators, quotes
// and a closing script tag reach the page and parse back to the same JSON. The same page opened
// without a message, or at another address, gets nothing.
#include "manager/home_peers_fixture.h"

#include "manager/todo_manager.h"
#include "models/client_config_entity.h"
#include "page/zorvi_webview_page/zorvi_webview_page.h"
#include "provider/dialogue_provider.h"
#include "routers_config/route_config.h"

#include "platform/navigator/navigator.h"

#include <QDir>
#include <QScreen>

#include <unistd.h>

#include "suite_test_path.h"
#include "testing/widget_app.h"

namespace {

using testing_support::pumpUntil;

class TodoHandOffE2E : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    // The engine refuses root with its sandbox on; only tests turn it off.
    if (geteuid() == 0)
      qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    registerZorviWebviewPage();
    ClientConfig config;
    config.todoCreateUrl = rest().base() + "/todo/create";
    ZorviNavConfig::clientConfig() = config;
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(700, 600);
    nav->show();
    platform::navigator::setRootNavigator(nav.get());
    platform::async::spawn(nav->push(new QWidget()));
    before = rest().requestsTo("/pages/answer").size();
  }
  void TearDown() override {
    platform::navigator::setRootNavigator(nullptr);
    nav.reset();
    testing_support::settle(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    RouteConfig::detachAllForTest();
    ZorviNavConfig::clientConfig().reset();
    HomePeersTest::TearDown();
  }
  void store(const std::string& id, const std::string& text, std::int64_t time) {
    exec(
        "insert into IM_Message (msgid, xmppid, realjid, m_from, m_to, content, type, status, "
        "direction, read_flag, last_update_time) values (?, 'chen.hao@zorvi.local', "
        "'chen.hao@zorvi.local', 'chen.hao@zorvi.local', 'demo@zorvi.local', ?, 1, 2, 0, 2, ?)",
        {id, text, time});
  }
  static std::shared_ptr<DialogueProvider> row(const std::string& id) {
    auto r = std::make_shared<DialogueProvider>();
    r->xmppid = "chen.hao@zorvi.local";
    r->msgid = id;
    r->mFrom = "chen.hao@zorvi.local";
    return r;
  }
  void open(const std::string& url, const QVariant& todo) {
    QVariantMap args{{"url", testing_support::q(url)}};
    if (todo.isValid())
      args.insert("todo_msg", todo);
    QWidget* page = RouteConfig::buildPage(ZorviWebviewPage::kRoute, args);
    ASSERT_NE(page, nullptr);
    platform::async::spawn(nav->push(page));
  }
  std::vector<nlohmann::ordered_json> answers(const std::string& name) {
    std::vector<nlohmann::ordered_json> out;
    const auto all = rest().requestsTo("/pages/answer");
    for (std::size_t i = before; i < all.size(); ++i) {
      const auto body = nlohmann::ordered_json::parse(all[i].value("body", "{}"), nullptr, false);
      if (body.is_object() && body.value("page", "") == "todoCreate" &&
          body.value("name", "") == name)
        out.push_back(body);
    }
    return out;
  }

  std::unique_ptr<platform::navigator::Navigator> nav;
  std::size_t before = 0;
};

TEST_F(TodoHandOffE2E, TheCreationPageGetsTheMessagesDataIntact) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  const std::string tricky = "明天\u2028开会\u2029 \"带上\" </script><script>post('x')</script>";
  store("todo-e2e-1", "前一条", 1000);
  store("todo-e2e-2", tricky, 2000);
  store("todo-e2e-3", "后一条 '单引号'", 3000);
  const auto expected =
      platform::async::testing::wait(TodoManager::getTodoDataFromMsg(row("todo-e2e-2")));
  ASSERT_TRUE(expected);
  open(rest().base() + "/todo/create", QVariant::fromValue(row("todo-e2e-2")));
  ASSERT_TRUE(pumpUntil([&] { return !answers("setTodoData").empty(); }, 30000))
      << "the page got no data";
  const auto got = answers("setTodoData").front()["value"];
  EXPECT_EQ(got.dump(), expected->dump());
  EXPECT_EQ(got["index"], 1);
  EXPECT_EQ(got["data"][1]["content"], tricky);
  EXPECT_EQ(got["data"][2]["content"], "后一条 '单引号'");
  EXPECT_EQ(got["msgid"], "todo-e2e-2");
  testing_support::settle(500);
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  nav->window()->screen()->grabWindow(nav->window()->winId()).save(out + "/todo-creator-inapp.png");
}

TEST_F(TodoHandOffE2E, WithoutAMessageOrAtAnotherAddressNothingIsSent) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  store("todo-e2e-4", "任务", 1000);
  // Another address of the same server, opened for a message: not the creation page.
  open(rest().base() + "/todo/create?other=1", QVariant::fromValue(row("todo-e2e-4")));
  ASSERT_TRUE(pumpUntil([&] { return !answers("loaded").empty(); }, 30000));
  open(rest().base() + "/todo/create", QVariant());
  ASSERT_TRUE(pumpUntil([&] { return answers("loaded").size() >= 2; }, 30000));
  testing_support::settle(1500);
  EXPECT_TRUE(answers("setTodoData").empty());
}

}  // namespace
