// The search overlay over the signed-in home as a real window under the test's
// X server, against the REST peer and the demo user's database: the pictures
// are written to <build>/screenshots/search-*.png for people to look at.
#include "manager/home_peers_fixture.h"
#include "page_pc/home_page_pc/home_window_fixture.h"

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

#include <QAbstractItemView>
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
#include "testing/screen_pixels.h"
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

// A record hit shows the message's emoji in colour, as the conversation's bubble
// does, with and without its keyword highlighted.
TEST_F(SearchOverlayShot, EmojiInARecordHitAreInColour) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  storeMessages({
      {"e1", "测试 好的 😀 see you", "1", ""},
      {"e2", "😀 测试环境已更新", "1", ""},
  });
  auto* page = openOverlay();
  ASSERT_NE(page, nullptr);
  page->findChild<QTabBar*>("searchTabBar")->setCurrentIndex(int(SearchTabType::recoder));
  page->findChild<QLineEdit*>("searchField")->setText(QStringLiteral("测试"));
  clock.advance(SearchPage::quietPeriodMs);
  const auto rows = [&] { return page->context().state().recoderTabState.convertData; };
  ASSERT_TRUE(waitFor([&] {
    const auto r = rows();
    return std::count_if(r.begin(), r.end(), [](const Info& i) { return i.recoderEntity; }) == 2;
  }));
  testing_support::settle(300);
  auto* tab =
      page->findChild<QWidget*>(QStringLiteral("searchTab%1").arg(int(SearchTabType::recoder)));
  ASSERT_NE(tab, nullptr);
  auto* list = tab->findChild<QAbstractItemView*>("searchRows");
  ASSERT_NE(list, nullptr);
  const QImage shot = list->viewport()->grab().toImage();
  save(shot, "search-records-emoji.png");
  auto* model = dynamic_cast<SearchRowsModel*>(list->model());
  ASSERT_NE(model, nullptr);
  int hits = 0;
  for (int i = 0; i < model->rowCount(); ++i) {
    if (!model->at(i).recoderEntity)
      continue;
    ++hits;
    SCOPED_TRACE(model->at(i).recoderEntity->msgid.value_or(""));
    // The hit's line, right of the avatar.
    const QRect cell = list->visualRect(model->index(i, 0));
    EXPECT_TRUE(testing_support::showsColourEmoji(
        shot, QRect(cell.left() + 60, cell.top(), cell.width() - 60, cell.height())));
  }
  EXPECT_EQ(hits, 2);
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

// The demo user signed in and the history synchronised: 王芳's
// icon-guidelines.pdf in 设计评审 arrived as the server keeps it (the
// placeholder "[文件]" as its content, the file in its extension data), and
// the record search finds it by the words of its name, on the first tab and
// under 聊天记录 with 文件 chosen.
class SearchSynchronisedShot : public home_test::HomeWindowTest {};

TEST_F(SearchSynchronisedShot, ASynchronisedFileIsFoundByItsName) {
  ASSERT_NO_FATAL_FAILURE(showSignedInHome(QSize(1000, 700)));
  const std::string group = "design-review@conference.zorvi.local";
  std::string msgid;
  ASSERT_TRUE(advanceUntil(
      [&] {
        const auto found = rows(
            "select msgid from IM_Message where xmppid = ? and type = 5 and content = '[文件]' "
            "and extend_info like '%icon-guidelines.pdf%'",
            {group});
        if (!found.empty())
          msgid = found.front()["msgid"].get<std::string>();
        return !found.empty();
      },
      5000, 100))
      << "the group's file is synchronised";
  StorageUtil::_ins().putString("search_url_before_nav",
                                testing_support::q(rest().base()) + "/search", true);
  QWidget* box = nav->findChild<QWidget*>("searchBarField");
  ASSERT_NE(box, nullptr);
  click(box, box->rect().center());
  auto* page =
      static_cast<platform::pages::View<SearchState>*>(nav->findChild<QWidget*>("searchPage"));
  ASSERT_TRUE(advanceUntil([&] { return page && page->isVisible(); }, 2000, 20));
  auto* field = page->findChild<QLineEdit*>("searchField");
  const auto hits = [&](const std::vector<Info>& rows) {
    return std::count_if(rows.begin(), rows.end(), [&](const Info& i) {
      return i.recoderEntity && i.recoderEntity->msgid == msgid;
    });
  };
  const auto search = [&](const QString& keyword) {
    field->setText(keyword);
    clock.advance(SearchPage::quietPeriodMs);
  };
  const char* const keywords[] = {"guidelines", "pdf", "icon-guidelines.pdf"};
  // The first tab's preview of the records.
  page->findChild<QTabBar*>("searchTabBar")->setCurrentIndex(int(SearchTabType::all));
  for (const char* kw : keywords) {
    SCOPED_TRACE(kw);
    search(QString::fromUtf8(kw));
    EXPECT_TRUE(advanceUntil(
        [&] {
          const auto& tab = page->context().state().allTabState;
          return tab.text == QString::fromUtf8(kw) && hits(tab.convertData) == 1;
        },
        3000, 20));
  }
  // 聊天记录 with 文件 chosen by its label.
  page->findChild<QTabBar*>("searchTabBar")->setCurrentIndex(int(SearchTabType::recoder));
  QWidget* files =
      page->findChild<QWidget*>(QStringLiteral("recoderFilter%1").arg(int(RecoderType::file)));
  ASSERT_NE(files, nullptr);
  ASSERT_TRUE(advanceUntil([&] { return files->isVisible(); }, 2000, 20));
  click(files, files->rect().center());
  ASSERT_TRUE(advanceUntil(
      [&] { return page->context().state().recoderTabState.recoderType == RecoderType::file; },
      2000, 20));
  for (const char* kw : keywords) {
    SCOPED_TRACE(kw);
    search(QString::fromUtf8(kw));
    EXPECT_TRUE(advanceUntil(
        [&] {
          const auto& tab = page->context().state().recoderTabState;
          return tab.text == QString::fromUtf8(kw) && hits(tab.convertData) == 1;
        },
        3000, 20));
  }
  // The hit reads as the conversation showed the file: its kind and name.
  const auto& rowsShown = page->context().state().recoderTabState.convertData;
  const auto hit = std::find_if(rowsShown.begin(), rowsShown.end(), [&](const Info& i) {
    return i.recoderEntity && i.recoderEntity->msgid == msgid;
  });
  ASSERT_NE(hit, rowsShown.end());
  EXPECT_EQ(SearchRowsModel::hitLine(*hit).toStdString(),
            (S::current().common_text_file() + " icon-guidelines.pdf").toStdString());
  EXPECT_EQ(hit->recoderEntity->lable.value_or(""), "设计评审");
  // The records tab's own list draws it.
  QWidget* tab =
      page->findChild<QWidget*>(QStringLiteral("searchTab%1").arg(int(SearchTabType::recoder)));
  ASSERT_NE(tab, nullptr);
  auto* list = tab->findChild<QAbstractItemView*>("searchRows");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->isVisible());
  EXPECT_TRUE(advanceUntil([&] { return list->model()->rowCount() >= 1; }, 2000, 20));
  testing_support::settle(300);
  shoot("search-records-synchronised-file.png");
}

}  // namespace
