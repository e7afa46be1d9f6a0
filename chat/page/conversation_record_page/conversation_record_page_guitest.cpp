// The record tabs over a real encrypted store: paging, keywords, day groups
// of photos, local copies of files, the context of a hit, query rounds, and
// the history panel's filters and rules.
#include "page/conversation_record_page/conversation_record_page.h"

#include "generated/l10n.h"
#include "page/conversation_record_page/conversation_record_view.h"
#include "page/photo_view_gallery_page/photo_view_gallery_page.h"
#include "page_pc/message_history_page_page/message_history_page.h"
#include "routers_config/route_config.h"
#include "testing/item_view_scroll.h"
#include "testing/qt_test_support.h"
#include "testing/store_fixture.h"
#include "testing/widget_app.h"
#include "testing/window_recorder.h"
#include "tools/file_util.h"

#include <QAbstractItemModel>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTabBar>
#include <QTest>

namespace {

using platform::async::testing::wait;

constexpr std::int64_t kCrDay = 86'400'000;

class RecordTabsTest : public store_test::StoreTest {
 public:
  static void SetUpTestSuite() { testing_support::widgetApp(); }

 protected:
  void add(const std::string& id,
           const std::string& conv,
           int type,
           const std::string& content,
           std::int64_t time,
           const std::string& extend = "",
           const std::string& from = "al@d1") {
    exec(
        "insert into IM_Message (msgid, xmppid, m_from, m_to, type, content, last_update_time, "
        "extend_info, direction, read_flag, status) values (?, ?, ?, 'me@d1', ?, ?, ?, ?, 0, 0, 2)",
        {id, conv, from, type, content, time, extend});
  }
  std::unique_ptr<QWidget> open(const QVariantMap& args) {
    auto page = ConversationRecordPage::create();
    std::unique_ptr<QWidget> view(page->build(args));
    view->resize(350, 700);
    view->show();
    return view;
  }
  static int rows(QWidget* view, const char* list) {
    auto* l = view->findChild<QListView*>(list);
    return l ? l->model()->rowCount() : -1;
  }
  static QStringList ids(QWidget* view, const char* list) {
    QStringList out;
    auto* m = view->findChild<QListView*>(list)->model();
    for (int i = 0; i < m->rowCount(); ++i)
      out << m->index(i, 0).data().toString();
    return out;
  }
  // Lets every started query finish: the store answers in the order asked.
  void drain() {
    for (int i = 0; i < 12; ++i) {
      testing_support::settle(5);
      query("select 1");
    }
  }
};

TEST_F(RecordTabsTest, PagesOfFiftyThenTheRestThenNothing) {
  for (int i = 0; i < 60; ++i)
    add("m" + std::to_string(100 + i), "c@d1", 1, "text " + std::to_string(i), 1000 + i);
  auto view = open({{"convId", "c@d1"}, {"chatType", 0}, {"chatName", "Carol"}});
  ASSERT_TRUE(testing_support::pumpUntil([&] { return rows(view.get(), "recordAllList") == 50; }));
  EXPECT_EQ(ids(view.get(), "recordAllList").front(), "m159");  // newest first
  auto* list = view->findChild<QListView*>("recordAllList");
  ASSERT_TRUE(testing_support::scrollToEnd(list));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return rows(view.get(), "recordAllList") == 60; }));
  EXPECT_EQ(ids(view.get(), "recordAllList").back(), "m100");
  EXPECT_EQ(conversationRecordGlobals().pageIndex[0], 1);
  ASSERT_TRUE(testing_support::scrollToEnd(list));
  drain();
  // Offset 100 answers nothing: the list stays, the counter stays raised.
  EXPECT_EQ(conversationRecordGlobals().pageIndex[0], 2);
  EXPECT_EQ(rows(view.get(), "recordAllList"), 60);
}

TEST_F(RecordTabsTest, AKeywordWithoutHitsEmptiesAllButPhotos) {
  add("t1", "c@d1", 1, "hello there", 1);
  add("p1", "c@d1", 3,
      R"([obj type="image" value="https://127.0.0.1:9/1.png" width="10" height="20"])", 2);
  add("l1", "c@d1", 1, R"(see [obj type="url" value="https://x.org/a"])", 3);
  add("f1", "c@d1", 5, "file", 4, R"({"FileName":"plan.pdf","HttpUrl":"https://f/1"})");
  auto view = open({{"convId", "c@d1"}});
  ASSERT_TRUE(testing_support::pumpUntil([&] { return rows(view.get(), "recordLinkList") == 1; }));
  EXPECT_EQ(rows(view.get(), "recordAllList"), 4);
  EXPECT_EQ(rows(view.get(), "recordFileList"), 1);
  EXPECT_EQ(rows(view.get(), "recordPhotoList"), 1);
  view->findChild<QLineEdit*>("recordSearch")->setText("nothing-like-this");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return rows(view.get(), "recordLinkList") == 0; }));
  drain();
  EXPECT_EQ(rows(view.get(), "recordAllList"), 0);
  EXPECT_EQ(rows(view.get(), "recordFileList"), 0);
  EXPECT_EQ(rows(view.get(), "recordPhotoList"), 1);
}

// A picture message of the all tab is drawn at its size: the sizes as the
// client writes them (unquoted) are numbers; quoted ones are not, and such a
// picture has no size, which is how the demo's picture came to show as an
// empty bubble.
TEST_F(RecordTabsTest, APictureInTheAllTabHasItsSize) {
  add("p1", "c@d1", 3,
      R"([obj type="image" value="https://127.0.0.1:9/1.png" width=320 height=160])", 2);
  add("p2", "c@d1", 3,
      R"([obj type="image" value="https://127.0.0.1:9/2.png" width="320" height="160"])", 1);
  auto view = open({{"convId", "c@d1"}});
  auto* all = view->findChild<QListView*>("recordAllList");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return rows(view.get(), "recordAllList") == 2; }));
  testing_support::settle(10);
  const QStringList shown = ids(view.get(), "recordAllList");
  const auto height = [&](const char* id) {
    return all->visualRect(all->model()->index(int(shown.indexOf(id)), 0)).height();
  };
  // Scaled to at most 300 wide (300 x 150) under its header line.
  EXPECT_GE(height("p1"), 150 + 20) << height("p1");
  EXPECT_LT(height("p2"), 60) << "quoted sizes: no picture size";
}

TEST_F(RecordTabsTest, TheTabTitlesShowTheirAmpersand) {
  struct Case {
    AppLocale locale;
    QString media;
  } cases[] = {{{"en", std::nullopt}, "Photos & videos"}, {{"zh", QString("CN")}, "图片与视频"}};
  for (const Case& c : cases) {
    S::load(c.locale);
    RecordTabsWidget tabs(false);
    auto* bar = tabs.findChild<QTabBar*>("recordTabBar");
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->count(), 4);
    // A lone "&" would mark a shortcut letter and vanish from the title.
    QString shown = bar->tabText(1);
    EXPECT_FALSE(shown.replace("&&", "").contains('&')) << bar->tabText(1).toStdString();
    EXPECT_EQ(bar->tabText(1).replace("&&", "&"), c.media);
  }
}

TEST_F(RecordTabsTest, AFastKeywordChangeShowsOnlyTheLastKeywordsRows) {
  for (int i = 0; i < 30; ++i)
    add("a" + std::to_string(i), "c@d1", 1, "apple " + std::to_string(i), 100 + i);
  add("b1", "c@d1", 1, "apricot", 10);
  auto view = open({{"convId", "c@d1"}});
  ASSERT_TRUE(testing_support::pumpUntil([&] { return rows(view.get(), "recordAllList") == 31; }));
  auto* field = view->findChild<QLineEdit*>("recordSearch");
  field->setText("ap");
  field->setText("apr");
  drain();
  EXPECT_EQ(ids(view.get(), "recordAllList"), QStringList{"b1"});
}

TEST_F(RecordTabsTest, AnEmptyConversationIdRunsNoQuery) {
  add("t1", "c@d1", 1, "hello", 1);
  const auto round = conversationRecordGlobals().round;
  auto view = open({});
  drain();
  EXPECT_EQ(conversationRecordGlobals().round, round);
  EXPECT_EQ(rows(view.get(), "recordAllList"), 0);
}

TEST_F(RecordTabsTest, ViewContextOnlyWithAKeywordAndTheContextOpensAtTheHit) {
  for (int i = 1; i <= 40; ++i)
    add("k" + std::to_string(i), "c@d1", 1, "word " + std::to_string(i), 1000 * i);
  auto view = open({{"convId", "c@d1"}});
  ASSERT_TRUE(testing_support::pumpUntil([&] { return rows(view.get(), "recordAllList") == 40; }));
  auto* list = view->findChild<QListView*>("recordAllList");
  const QRect first = list->visualRect(list->model()->index(0, 0));
  const QPoint link(first.right() - 20, first.top() + 20);
  // Without a keyword the link's place is an ordinary click on the row.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, link);
  testing_support::settle(20);
  EXPECT_FALSE(view->findChild<QWidget*>("recordContextLayer")->isVisible());
  view->findChild<QLineEdit*>("recordSearch")->setText("word 20");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return rows(view.get(), "recordAllList") == 1; }));
  const QRect hit = list->visualRect(list->model()->index(0, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(hit.right() - 20, hit.top() + 20));
  ASSERT_TRUE(testing_support::pumpUntil(
      [&] { return view->findChild<QWidget*>("recordContextLayer")->isVisible(); }));
  const QStringList context = ids(view.get(), "recordContextList");
  ASSERT_EQ(context.size(), 40);
  EXPECT_EQ(context.front(), "k40");
  EXPECT_EQ(context[20], "k20");
  EXPECT_EQ(context.back(), "k1");
  EXPECT_EQ(conversationRecordGlobals().contextInitialIndex, 20);
  auto* contextList = view->findChild<QListView*>("recordContextList");
  EXPECT_TRUE(testing_support::pumpUntil([&] {
    return contextList->indexAt(QPoint(10, 5)).row() == 20;
  })) << "the hit at the top";
  // The first keystroke closes the context layer.
  QTest::keyClick(view->findChild<QLineEdit*>("recordSearch"), Qt::Key_Backspace);
  testing_support::settle(20);
  EXPECT_FALSE(view->findChild<QWidget*>("recordContextLayer")->isVisible());
}

TEST_F(RecordTabsTest, PhotosFormDayGroups) {
  const QDateTime d3(QDate(2024, 6, 3), QTime(10, 0));
  const QDateTime d3v(QDate(2024, 6, 3), QTime(9, 0));
  const QDateTime d2(QDate(2024, 6, 2), QTime(18, 0));
  add("two", "c@d1", 3,
      R"([obj type="image" value="https://127.0.0.1:9/a.png"][obj type="image" value="https://127.0.0.1:9/b.png"])",
      d3.toMSecsSinceEpoch());
  add("vid", "c@d1", 32, "video", d3v.toMSecsSinceEpoch(),
      R"({"FileName":"v.mp4","FileUrl":"https://v/1","ThumbUrl":"https://v/t.png"})");
  add("one", "c@d1", 3, R"([obj type="image" value="https://127.0.0.1:9/c.png"])",
      d2.toMSecsSinceEpoch());
  add("plain", "c@d1", 3, R"([obj type="image" value="http://i/plain.png"])",
      d2.toMSecsSinceEpoch() - 1);
  RecordQuery q;
  q.convId = "c@d1";
  RecordRows page = wait(ConversationRecordLogic::queryTab(RecordTab::photo, q, 0));
  PhotoGroups groups;
  QStringList images;
  ConversationRecordLogic::convertPhotoResultsToModel(groups, page, images, true);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].date, "2024-06-03");
  ASSERT_EQ(groups[0].photoModels.size(), 3u);
  EXPECT_FALSE(groups[0].photoModels[0].isVideo());
  EXPECT_TRUE(groups[0].photoModels[2].isVideo());
  EXPECT_EQ(groups[1].date, "2024-06-02");
  EXPECT_EQ(groups[1].photoModels.size(), 1u);
  EXPECT_EQ(images, (QStringList{"https://127.0.0.1:9/a.png", "https://127.0.0.1:9/b.png",
                                 "https://127.0.0.1:9/c.png"}));
  // A further page on the last group's day continues it, and the picture list keeps growing.
  PhotoGroups more = groups;
  const auto one =
      std::find_if(page.begin(), page.end(), [](const RecordRow& r) { return *r->msgid == "one"; });
  ASSERT_NE(one, page.end());
  ConversationRecordLogic::convertPhotoResultsToModel(more, RecordRows{*one}, images, false);
  EXPECT_EQ(more.size(), 2u);
  EXPECT_EQ(more[1].photoModels.size(), 2u);
  EXPECT_EQ(images.size(), 4);
}

TEST_F(RecordTabsTest, FilesFoundInTheDownloadFolderByNameAndDigest) {
  QTemporaryDir downloads;
  StorageUtil::_ins().putString(QStringLiteral("file_dir"), downloads.path());
  QTemporaryDir outside;
  const QByteArray bytes("the plan");
  const QString md5 = FileUtil::generateMD5(bytes);
  for (const QString& dir : {downloads.path(), outside.path()}) {
    QFile f(dir + "/plan.pdf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QFile other(outside.path() + "/secret.txt");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write(bytes);
  other.close();
  const auto extend = [&](const QString& name, const QString& path) {
    return QStringLiteral(
               R"({"FileName":"%1","HttpUrl":"https://f/1","FILEMD5":"%2","LocalFilePath":"%3"})")
        .arg(name, md5, path)
        .toStdString();
  };
  add("found", "c@d1", 5, "file", 2, extend("plan.pdf", outside.path() + "/plan.pdf"));
  add("outside", "c@d1", 5, "file", 1, extend("secret.txt", outside.path() + "/secret.txt"));
  RecordQuery q;
  q.convId = "c@d1";
  RecordRows rows = wait(ConversationRecordLogic::queryTab(RecordTab::file, q, 0));
  ConversationRecordLogic::processFilesDownloadStatus(rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(QString::fromStdString(*rows[0]->fileModel->localFilePath),
            QFileInfo(downloads.path() + "/plan.pdf").absoluteFilePath());
  EXPECT_EQ(*rows[1]->fileModel->localFilePath, "") << "a path outside the client's folders";
  settle();
  const std::string stored = message("found", "extend_info").get<std::string>();
  EXPECT_NE(stored.find(downloads.path().toStdString() + "/plan.pdf"), std::string::npos);
  EXPECT_NE(message("outside", "extend_info").get<std::string>().find("secret.txt"),
            std::string::npos)
      << "a cleared path is not written";
}

// A picture of the photo tab opens the photo window with every picture
// loaded, the tapped one, its size and a frame on the screen.
TEST_F(RecordTabsTest, APictureOpensThePhotoWindowWithItsFrame) {
  testing_support::WindowRecorder windows;
  ASSERT_TRUE(windows.listening()) << windows.error().toStdString();
  // The photo window shows the gallery page.
  if (!RouteConfig::isBuilt(QString::fromLatin1(PhotoViewGalleryPage::kRoute)))
    registerPhotoViewGalleryPage();
  add("p1", "c@d1", 3,
      R"([obj type="image" value="https://127.0.0.1:9/1.png" width="300" height="200"])", 2);
  add("p2", "c@d1", 3, R"([obj type="image" value="https://127.0.0.1:9/2.png"])", 1);
  auto view = open({{"convId", "c@d1"}});
  ASSERT_TRUE(testing_support::pumpUntil([&] { return rows(view.get(), "recordPhotoList") == 1; }));
  auto* tabs = static_cast<RecordTabsWidget*>(view->findChild<QWidget*>("recordTabs"));
  tabs->selectTab(int(RecordTab::photo));
  auto* photos = view->findChild<QListView*>("recordPhotoList");
  testing_support::settle(20);
  QTest::mouseClick(photos->viewport(), Qt::LeftButton, {}, tabs->photoCellRect(0, 1).center());
  const auto shown = windows.windows(1);
  ASSERT_EQ(shown.size(), 1);
  const QJsonObject w = shown.front();
  EXPECT_EQ(w.value("photoList").toArray().size(), 2);
  EXPECT_EQ(w.value("clickImgPath").toString(), "https://127.0.0.1:9/2.png");
  EXPECT_EQ(w.value("currentImageWidth").toDouble(), 0.0) << "no width: 0";
  EXPECT_EQ(w.value("conversationId").toString(), "c@d1");
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRectF frame(w.value("newWindowOriginX").toDouble(), w.value("newWindowOriginY").toDouble(),
                     w.value("newWindowWidth").toDouble(), w.value("newWindowHeight").toDouble());
  EXPECT_GT(frame.width(), 0);
  EXPECT_GT(frame.height(), 0);
  EXPECT_TRUE(QRectF(screen).intersects(frame)) << "on screen";
}

TEST(RecordDownloads, ShownPercentages) {
  struct Case {
    const char* name;
    bool video;
    std::vector<int> reported;
    std::vector<std::int64_t> shown;
  };
  const Case cases[] = {
      {"file: steps of 5 or more", false, {3, 4, 8, 12, 13}, {0, 0, 8, 8, 13}},
      {"video: steps of more than 5", true, {3, 6, 12, 17, 18}, {0, 6, 12, 12, 18}},
  };
  for (const Case& c : cases) {
    std::int64_t shown = 0;
    std::vector<std::int64_t> seen;
    for (int p : c.reported) {
      shown = c.video ? ConversationRecordLogic::nextVideoProgress(shown, p, 100)
                      : ConversationRecordLogic::nextFileProgress(shown, p, 100);
      seen.push_back(shown);
    }
    EXPECT_EQ(seen, c.shown) << c.name;
  }
  EXPECT_EQ(ConversationRecordLogic::nextFileProgress(7, 50, 0), 7) << "no total: unchanged";
}

TEST(MessageHistoryRules, PickerLastDayAndSuggestions) {
  const QDate today(2026, 12, 17);
  EXPECT_EQ(MessageHistoryComponent::datePickMaxDate(today.addDays(-40), today),
            today.addDays(-10));
  EXPECT_EQ(MessageHistoryComponent::datePickMaxDate(today.addDays(-10), today), today);
  std::vector<CardInfo> senders(4);
  senders[0].name = "Li Lei";
  senders[1].name = "lisa";
  senders[2].name = "Ali";
  senders[3].name = std::nullopt;
  std::vector<std::string> names;
  for (const CardInfo& c : MessageHistoryComponent::suggestions(senders, "li"))
    names.push_back(*c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Li Lei", "lisa"}));
  EXPECT_EQ(MessageHistoryComponent::suggestions(senders, "").size(), 4u);
  EXPECT_TRUE(MessageHistoryComponent::suggestions(senders, "lisa").empty());
}

TEST(MessageHistoryRules, LoadMorePrompt) {
  const QDateTime now = QDateTime::currentDateTime();
  struct Case {
    const char* name;
    int earliestDaysBack;
    bool more;
    bool range;
    bool rows;
    bool loading;
    bool shown;
  };
  const Case cases[] = {
      {"recent, empty", 30, true, false, false, false, true},
      {"over a year back", 366, true, false, false, false, false},
      {"a chosen range", 30, true, true, false, false, false},
      {"after Cancel", 30, false, false, false, false, false},
      {"rows shown", 30, true, false, true, false, false},
      {"loading", 30, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    MessageHistoryPageState s;
    s.earliestDate = now.addDays(-c.earliestDaysBack);
    s.isHashMoreMsg = c.more;
    s.isloading = c.loading;
    if (c.range) {
      s.rangTimeStr = "03-01至03-15";
      s.rangDate = {now.addDays(-20), now.addDays(-5)};
    }
    if (c.rows)
      s.tabs.allResults.push_back(std::make_shared<LocalSearchResult>());
    EXPECT_EQ(s.showsLoadMore(now), c.shown) << c.name;
  }
}

TEST_F(RecordTabsTest, HistoryFiltersOneDayRangeAndSenderSubstring) {
  exec(
      "insert into IM_User (userid, xmppid, name) values ('al', 'al@d1', 'Ali'), "
      "('li', 'li@d1', 'Li Lei'), ('bo', 'bo@d1', 'Bob')");
  const QDateTime day(QDate(2026, 3, 1), QTime(0, 0));
  const std::int64_t t = day.toMSecsSinceEpoch();
  add("early", "c@d1", 1, "x", t, "", "li@d1");
  add("late", "c@d1", 1, "x", t + kCrDay - 1, "", "al@d1");
  add("next", "c@d1", 1, "x", t + kCrDay + 1, "", "li@d1");
  add("bob", "c@d1", 1, "x", t + 10, "", "bo@d1");
  MessageHistoryPageState s;
  s.tabs.convId = "c@d1";
  s.rangTimeStr = "03-01至03-01";
  s.rangDate = {day, day};
  const auto found = [&](const MessageHistoryPageState& st) {
    QStringList out;
    for (const RecordRow& r : wait(ConversationRecordLogic::queryTab(
             RecordTab::all, MessageHistoryComponent::queryOf(st), 0)))
      out << QString::fromStdString(*r->msgid);
    return out;
  };
  EXPECT_EQ(found(s), (QStringList{"late", "bob", "early"}));
  s.selectNameKey = "li";  // a substring: Ali's message stays
  EXPECT_EQ(found(s), (QStringList{"late", "early"}));
  s.rangTimeStr = MessageHistoryPageState::noRangeLabel();  // no range while the label says so
  EXPECT_EQ(found(s), (QStringList{"next", "late", "early"}));
}

}  // namespace

namespace {

// A tab picked on the bar reaches the host; a tab shown from the host's state
// (a render) does not come back to it as a pick.
TEST(RecordTabsWidgetTabs, APickIsReportedAShownTabIsNot) {
  testing_support::widgetApp();
  RecordTabsWidget tabs(true);
  std::vector<int> reported;
  tabs.onTabChanged = [&](int i) { reported.push_back(i); };
  struct Step {
    bool picked;
    int tab;
    std::vector<int> reportedAfter;
  };
  const Step steps[] = {
      {true, int(RecordTab::file), {int(RecordTab::file)}},
      {false, int(RecordTab::all), {int(RecordTab::file)}},
      {false, int(RecordTab::link), {int(RecordTab::file)}},
      {true, int(RecordTab::photo), {int(RecordTab::file), int(RecordTab::photo)}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tab);
    if (s.picked)
      tabs.selectTab(s.tab);
    else
      tabs.showTab(s.tab);
    EXPECT_EQ(tabs.tabBar()->currentIndex(), s.tab);
    // The tab's list is the page shown either way.
    EXPECT_TRUE(tabs.list(RecordTab(s.tab))->isVisibleTo(&tabs));
    EXPECT_EQ(reported, s.reportedAfter);
  }
}

}  // namespace
