// The search overlay over the signed-in home as a real window under the test's
// X server, against the REST peer and the demo user's database: the picture is
// written to <build>/screenshots/search-overlay.png for people to look at.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "page/conversation_list_page/search_bar_component/search_bar_component.h"
#include "page/search_page/search_page.h"
#include "page/search_page/search_tab_component/search_tab_view.h"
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

#include <algorithm>
#include <array>
#include <map>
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
  // Messages of 陈浩 in the Aurora group, the search service named.
  void storeMessages(const std::vector<std::array<std::string, 4>>& rows) {
    StorageUtil::_ins().putString("search_url_before_nav",
                                  testing_support::q(rest().base()) + "/search", true);
    auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
    platform::async::testing::wait(db.rawInsert(
        "insert or replace into IM_SessionList (conversationid, realjid, last_message_id, "
        "chat_type, last_update_time) values (?, ?, 'r0', 1, 1700000000000)",
        {kGroup, kGroup}));
    platform::async::testing::wait(
        db.rawInsert("insert or replace into IM_User (userid, xmppid, name) values ('chen.hao', "
                     "'chen.hao@zorvi.local', '陈浩')"));
    platform::async::testing::wait(db.rawInsert(
        "insert or replace into IM_Group (groupid, name) values (?, 'Aurora 项目组')", {kGroup}));
    std::int64_t time = 1700000000000;
    for (const auto& [id, content, type, extend] : rows)
      platform::async::testing::wait(db.rawInsert(
          "insert or replace into IM_Message (msgid, xmppid, m_from, m_to, content, type, status, "
          "direction, last_update_time, realjid, extend_info) values (?, ?, "
          "'chen.hao@zorvi.local', ?, ?, ?, 2, 0, ?, ?, ?)",
          {id, kGroup, kGroup, content, std::stoll(type), time += 1000, kGroup, extend}));
  }
  // The home shown, then the search field clicked: the overlay's page.
  platform::pages::View<SearchState>* openOverlay(QImage* before = nullptr) {
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(1000, 700);
    auto route = nav->push(HomePagePc::create()->build());
    Q_UNUSED(route);
    nav->show();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return nav->isVisible(); }));
    testing_support::settle(50);
    if (before)
      *before = nav->grab().toImage();
    QWidget* box = nav->findChild<QWidget*>("searchBarField");
    EXPECT_NE(box, nullptr);
    if (!box)
      return nullptr;
    const QPoint c = box->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, c, box->mapToGlobal(c), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, c, box->mapToGlobal(c), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(box, &release);
    testing_support::settle(20);
    return static_cast<platform::pages::View<SearchState>*>(nav->findChild<QWidget*>("searchPage"));
  }
  void save(const QImage& shot, const QString& name) {
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    EXPECT_TRUE(shot.save(out + "/" + name)) << name.toStdString();
  }
  static inline const std::string kGroup = "aurora@conference.zorvi.local";
  std::unique_ptr<platform::navigator::Navigator> nav;
};

// The record tab's hits read as their messages showed in the conversation: a
// file by its kind and name, a link by its text, a picture by its kind; none
// shows the stored markup or file body, and each keeps its keyword in view.
TEST_F(SearchOverlayShot, RecordHitsShowTheMessageAsTheUserSawIt) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  const std::string file = R"({"FILEID":"f1","FileName":"测试文件.txt","FileSize":"13B",)"
                           R"("HttpUrl":"https://127.0.0.1/f/1"})";
  storeMessages({
      {"f1", file, "5", file},
      {"l1", R"(测试页面在这里 [obj type="url" value="https://127.0.0.1/test-page"] 看看)", "1",
       ""},
      {"i1", R"(测试截图 [obj type="image" value="https://127.0.0.1/i/1.png" width=40 height=40])",
       "1", ""},
  });
  auto* page = openOverlay();
  ASSERT_NE(page, nullptr);
  page->findChild<QTabBar*>("searchTabBar")->setCurrentIndex(int(SearchTabType::recoder));
  page->findChild<QLineEdit*>("searchField")->setText(QStringLiteral("测试"));
  clock.advance(SearchPage::quietPeriodMs);
  const auto rows = [&] { return page->context().state().recoderTabState.convertData; };
  ASSERT_TRUE(waitFor([&] {
    const auto r = rows();
    return std::count_if(r.begin(), r.end(), [](const Info& i) { return i.recoderEntity; }) == 3;
  }));
  std::map<std::string, QString> lines;
  for (const Info& i : rows())
    if (i.recoderEntity)
      lines[i.recoderEntity->msgid.value_or("")] = SearchRowsModel::hitLine(i);
  const S s = S::current();
  EXPECT_EQ(lines["f1"].toStdString(), (s.common_text_file() + " 测试文件.txt").toStdString());
  EXPECT_EQ(lines["l1"].toStdString(), "测试页面在这里 https://127.0.0.1/test-page 看看");
  EXPECT_EQ(lines["i1"].toStdString(), ("测试截图 " + s.common_text_photo()).toStdString());
  testing_support::settle(300);
  save(nav->grab().toImage(), "search-records-file-link.png");
}

TEST_F(SearchOverlayShot, TheOverlayOverTheHomeWithResults) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  std::vector<std::array<std::string, 4>> checks;
  for (int i = 0; i < 3; ++i)
    checks.push_back({"r" + std::to_string(i),
                      std::string("陈浩：第") + std::to_string(i + 1) + "轮发布检查已完成", "1",
                      ""});
  storeMessages(checks);
  QImage before;
  auto* page = openOverlay(&before);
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
  save(shot, "search-overlay.png");

  // The home beside the overlay is dimmed; the overlay itself is light.
  const QRect o = SearchBarComponent::overlayRect(nav->height());
  const QPoint outside(o.right() + 150, o.bottom() + 100);
  EXPECT_LT(qGray(shot.pixel(outside)), qGray(before.pixel(outside)) - 40);
  EXPECT_GT(qGray(shot.pixel(o.left() + o.width() / 2, o.top() + 4)), 200);
  EXPECT_NE(shot.copy(o), before.copy(o));
}

}  // namespace
