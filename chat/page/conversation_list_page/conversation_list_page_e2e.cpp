// The mobile conversation list page by its route in a real window on the
// test's X server: the network banner, the to-do bar, today's to-do banner and
// the rows of the conversation list top to bottom on screen; the screenshot is
// kept for the developer.
#include "page/conversation_list_page/conversation_list_page.h"

#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "page_pc/home_page_pc/home_page_pc_events.h"

#include <QAbstractItemView>
#include <QDir>
#include <QScreen>

#include "suite_test_path.h"

namespace {

class ConversationListPageE2E : public account_test::AccountPagesTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    registerMobileHomePages();
  }
};

TEST_F(ConversationListPageE2E, TheBannersTheBarAndTheListInARealWindow) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  std::int64_t t = 1700000000000;
  const char* peers[][2] = {
      {"bob@zorvi.local", "0"}, {"carol@zorvi.local", "0"}, {"team@conference.zorvi.local", "1"}};
  for (const auto& p : peers) {
    const std::string id = p[0], msg = std::string("m-") + p[0];
    exec(
        "insert or replace into IM_SessionList (conversationid, realjid, last_message_id, "
        "chat_type, last_update_time) values (?, ?, ?, ?, ?)",
        {id, id, msg, std::stoll(p[1]), t});
    exec(
        "insert or replace into IM_Message (msgid, xmppid, m_from, content, type, status, "
        "direction, last_update_time, realjid) values (?, ?, ?, '明天上午十点开会', 1, 2, 0, ?, ?)",
        {msg, id, id, t, id});
    t += 60000;
  }
  open(ConversationListPage::kRoute);
  auto* v = view<ConversationListPageState>();
  ASSERT_NE(v, nullptr);
  EventBus::instance().commit("network_status_change", false);
  EventBus::instance().commit("todo_enter_event_notice", std::int64_t(12));
  v->context().dispatch(ConversationListActionCreator::updateTodayTodoCount(3));
  ASSERT_TRUE(waitFor(
      [&] { return v->context().state().tabbarState.allListState.conversationList.size() == 3; }));
  QAbstractItemView* list = HomePagePcEvents::allListView(nav->currentWidget());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitFor([&] { return list->model()->rowCount() == 3; }));
  testing_support::settle(300);
  QWidget* top = nav->window();
  const QImage shot =
      top->screen()->grabWindow(top->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  EXPECT_TRUE(shot.save(out + "/mobile-conversation-list.png"));
  // Top to bottom: the banner's light red, the bar, today's orange banner, the list.
  const auto yOf = [&](const char* name) {
    return part<QWidget>(name)->mapTo(top, QPoint(0, 0)).y();
  };
  const int banner = yOf("networkBanner"), bar = yOf("todoBar"), today = yOf("todayTodo");
  EXPECT_LT(banner, bar);
  EXPECT_LT(bar, today);
  EXPECT_LT(today, list->mapTo(top, QPoint(0, 0)).y());
  const qreal dpr = shot.devicePixelRatio();
  const auto colourAt = [&](int x, int y) {
    return QColor(shot.pixel(int(x * dpr), int(y * dpr))).name();
  };
  EXPECT_EQ(colourAt(top->width() - 4, banner + 18), "#fae4e3");
  EXPECT_EQ(colourAt(top->width() - 4, today + 18), "#fff4e5");
  nav->pop();
  testing_support::settle(20);
}

}  // namespace
