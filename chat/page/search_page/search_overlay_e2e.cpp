// The search overlay over the signed-in home as a real window under the test's
// X server, against the REST peer and the demo user's database: the picture is
// written to <build>/screenshots/search-overlay.png for people to look at.
#include "manager/home_peers_fixture.h"

#include "manager/im_database_manager.h"
#include "page/conversation_list_page/search_bar_component/search_bar_component.h"
#include "page/search_page/search_page.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "tools/notification_service.h"
#include "utils/storage_util.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabBar>
#include "suite_test_path.h"
#include "testing/widget_app.h"

namespace {

class SearchOverlayShot : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void TearDown() override {
    nav.reset();
    testing_support::settle(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NotificationService::reset();
    HomePeersTest::TearDown();
  }
  std::unique_ptr<platform::navigator::Navigator> nav;
};

TEST_F(SearchOverlayShot, TheOverlayOverTheHomeWithResults) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  StorageUtil::_ins().putString("search_url_before_nav",
                                testing_support::q(rest().base()) + "/search", true);
  auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
  const std::string group = "aurora@conference.zorvi.local";
  platform::async::testing::wait(db.rawInsert(
      "insert or replace into IM_SessionList (conversationid, realjid, last_message_id, chat_type, "
      "last_update_time) values (?, ?, 'r0', 1, 1700000000000)",
      {group, group}));
  for (int i = 0; i < 3; ++i)
    platform::async::testing::wait(db.rawInsert(
        "insert or replace into IM_Message (msgid, xmppid, m_from, m_to, content, type, status, "
        "direction, last_update_time, realjid) values (?, ?, 'chen.hao@zorvi.local', ?, ?, 1, 2, "
        "0, ?, ?)",
        {"r" + std::to_string(i), group, group,
         std::string("陈浩：第") + std::to_string(i + 1) + "轮发布检查已完成",
         std::int64_t(1700000000000 + i * 1000), group}));

  nav = std::make_unique<platform::navigator::Navigator>();
  nav->resize(1000, 700);
  auto route = nav->push(HomePagePc::create()->build());
  Q_UNUSED(route);
  nav->show();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return nav->isVisible(); }));
  testing_support::settle(50);
  const QImage before = nav->grab().toImage();

  QWidget* box = nav->findChild<QWidget*>("searchBarField");
  ASSERT_NE(box, nullptr);
  const QPoint c = box->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, c, box->mapToGlobal(c), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, c, box->mapToGlobal(c), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(box, &release);
  testing_support::settle(20);
  auto* page =
      static_cast<platform::pages::View<SearchState>*>(nav->findChild<QWidget*>("searchPage"));
  ASSERT_NE(page, nullptr);
  page->findChild<QTabBar*>("searchTabBar")->setCurrentIndex(int(SearchTabType::all));
  page->findChild<QLineEdit*>("searchField")->setText(QStringLiteral("陈"));
  clock.advance(SearchPage::quietPeriodMs);
  auto rows = [&] { return page->context().state().allTabState.convertData; };
  ASSERT_TRUE(waitFor([&] {
    const auto r = rows();
    return std::any_of(r.begin(), r.end(), [](const Info& i) { return i.resultType == 11; }) &&
           std::any_of(r.begin(), r.end(), [](const Info& i) { return i.resultType == 8; });
  }));
  // Let the avatars arrive from the peer.
  testing_support::settle(300);
  const QImage shot = nav->grab().toImage();
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  ASSERT_TRUE(shot.save(out + "/search-overlay.png"));

  // The home beside the overlay is dimmed; the overlay itself is light.
  const QRect o = SearchBarComponent::overlayRect(nav->height());
  const QPoint outside(o.right() + 150, o.bottom() + 100);
  EXPECT_LT(qGray(shot.pixel(outside)), qGray(before.pixel(outside)) - 40);
  EXPECT_GT(qGray(shot.pixel(o.left() + o.width() / 2, o.top() + 4)), 200);
  EXPECT_NE(shot.copy(o), before.copy(o));
}

}  // namespace
