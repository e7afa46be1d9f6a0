// The search overlay of the desktop home against the REST peer's search and
// the demo user's real database: the quiet period on the hand-driven clock,
// the all tab's order whichever search answers first, more rows, the record
// filter, the keys, the three openings, and server answers that cannot be read.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "models/conversation.h"
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "page/conversation_list_page/search_bar_component/search_bar_component.h"
#include "page/search_page/search_page.h"
#include "page/search_page/search_tab_component/search_tab_component.h"
#include "page/search_page/search_tab_component/search_tab_view.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "tools/notification_service.h"
#include "utils/storage_util.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include "testing/widget_app.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabBar>

namespace {

using SptView = platform::pages::View<SearchState>;

std::vector<std::int64_t> sptTypes(const std::vector<Info>& rows) {
  std::vector<std::int64_t> out;
  for (const Info& r : rows)
    out.push_back(r.resultType.value_or(0));
  return out;
}

std::vector<QString> sptKeys(const std::vector<Info>& rows) {
  std::vector<QString> out;
  for (const Info& r : rows)
    out.push_back(SearchRowsModel::keyOf(r));
  return out;
}

void sptClick(QWidget* w, QPoint at = {}) {
  ASSERT_NE(w, nullptr);
  const QPoint p = at.isNull() ? w->rect().center() : at;
  QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

class SearchOverlayTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    // No navigation document yet: the setting names the search service.
    StorageUtil::_ins().putString("search_url_before_nav",
                                  testing_support::q(rest().base()) + "/search", true);
    storeMessages();
  }
  void TearDown() override {
    nav.reset();
    testing_support::settle(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NotificationService::reset();
    HomePeersTest::TearDown();
  }

  // 22 text messages, one link and one file in the Aurora group, all with "发布".
  void storeMessages() {
    auto db = platform::async::testing::wait(IMDbManager::instance().getDatabase());
    const std::string group = "aurora@conference.zorvi.local";
    platform::async::testing::wait(db.rawInsert(
        "insert or replace into IM_SessionList (conversationid, realjid, last_message_id, "
        "chat_type, last_update_time) values (?, ?, 'm0', 1, 1700000000000)",
        {group, group}));
    platform::async::testing::wait(
        db.rawInsert("insert or replace into IM_User (userid, xmppid, name) values "
                     "('chen.hao', 'chen.hao@zorvi.local', '陈浩')"));
    for (int i = 0; i < 24; ++i) {
      std::string content = "陈浩的第" + std::to_string(i) + "版发布说明";
      std::string extend;
      std::int64_t type = 1;
      if (i == 22)
        content = "[obj type=\"url\" value=\"https://example.com/a\"]陈浩发布页";
      if (i == 23) {
        // A file message as it is sent: its body in both columns.
        content = R"({"FILEID":"f23","FileName":"陈浩发布包.zip","FileSize":"13B",)"
                  R"("HttpUrl":"https://example.com/f23"})";
        extend = content;
        type = 5;
      }
      platform::async::testing::wait(db.rawInsert(
          "insert or replace into IM_Message (msgid, xmppid, m_from, m_to, content, type, status, "
          "direction, last_update_time, realjid, extend_info) values (?, ?, "
          "'chen.hao@zorvi.local', ?, ?, ?, 2, 0, ?, ?, ?)",
          {"m" + std::to_string(i), group, group, content, type,
           std::int64_t(1700000000000 + i * 1000), group, extend}));
    }
  }

  void openHome() {
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(1000, 700);
    auto route = nav->push(HomePagePc::create()->build());
    Q_UNUSED(route);
    nav->show();
    testing_support::settle(10);
  }
  platform::pages::View<HomePagePcState>* home() {
    return static_cast<platform::pages::View<HomePagePcState>*>(nav->currentWidget());
  }
  SptView* openSearch() {
    sptClick(nav->findChild<QWidget*>("searchBarField"));
    testing_support::settle(10);
    return page();
  }
  SptView* page() {
    for (QWidget* w : nav->findChildren<QWidget*>("searchPage"))
      if (w->isVisible())
        return static_cast<SptView*>(w);
    return nullptr;
  }
  SearchState state() { return page()->context().state(); }
  QLineEdit* field() { return page()->findChild<QLineEdit*>("searchField"); }
  void showTab(SearchTabType t) {
    page()->findChild<QTabBar*>("searchTabBar")->setCurrentIndex(int(t));
    testing_support::settle(5);
  }
  // Types `text` one character at a time, `gapMs` of clock between keys.
  void typeSlowly(const QString& text, std::int64_t gapMs) {
    for (int i = 1; i <= text.size(); ++i) {
      field()->setText(text.left(i));
      if (i < text.size())
        clock.advance(gapMs);
    }
  }
  // Types, lets the quiet period pass and waits for `done`.
  bool search(const QString& text, const std::function<bool()>& done) {
    field()->setText(text);
    clock.advance(SearchPage::quietPeriodMs);
    return waitFor(done);
  }
  std::size_t searchCalls() { return rest().requestsTo("/search").size(); }
  nlohmann::json lastSearchBody() {
    auto calls = rest().requestsTo("/search");
    return calls.empty() ? nlohmann::json()
                         : nlohmann::json::parse(calls.back().value("body", "{}"));
  }
  const SearchTabState& tabOf(const SearchState& s, SearchTabType t) { return s.tab(t); }
  QListView* listOf(SearchTabType t) {
    return page()
        ->findChild<QWidget*>(QStringLiteral("searchTab%1").arg(int(t)))
        ->findChild<QListView*>("searchRows");
  }
  QString openId() {
    const auto c = home()->context().state().currentDesktopConversation;
    return c ? c->id : QString();
  }
  void key(int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(field(), &press);
    testing_support::settle(2);
  }

  std::unique_ptr<platform::navigator::Navigator> nav;
};

TEST_F(SearchOverlayTest, TypingWaitsForTheQuietPeriodAndAClosedPageSearchesNothing) {
  openHome();
  ASSERT_NE(openSearch(), nullptr);
  // The overlay's place in the window; its field holds the cursor.
  EXPECT_EQ(page()->geometry(), SearchBarComponent::overlayRect(nav->height()));
  EXPECT_TRUE(testing_support::pumpUntil([&] { return field()->hasFocus(); }, 1000));
  const std::size_t before = searchCalls();
  typeSlowly("lin", 200);
  clock.advance(SearchPage::quietPeriodMs - 1);
  testing_support::settle(20);
  EXPECT_EQ(searchCalls(), before) << "searched before the quiet period ended";
  clock.advance(1);
  ASSERT_TRUE(waitFor([&] { return !tabOf(state(), SearchTabType::user).convertData.empty(); }));
  ASSERT_EQ(rest().awaitRequestsTo("/search", before + 1).size(), before + 1);
  const nlohmann::json body = lastSearchBody();
  EXPECT_EQ(body.value("key", ""), "lin");
  EXPECT_EQ(body.value("action", ""), "1");
  EXPECT_EQ(body.value("length", ""), "20");
  EXPECT_EQ(body.value("start", ""), "0");
  EXPECT_EQ(body.value("zorviId", ""), "demo@zorvi.local");
  // The server's hits in its order (by account).
  {
    std::vector<std::string> accounts;
    const auto users = tabOf(state(), SearchTabType::user);
    for (const Info& r : users.convertData)
      accounts.push_back(r.zorviname.value_or(""));
    EXPECT_EQ(accounts, (std::vector<std::string>{"fang.ling", "lin.jia", "lin.xiaoyu"}));
    EXPECT_EQ(users.convertData.front().name.value_or(""), "方玲");
  }

  // Clearing the field clears every tab and searches nothing.
  field()->clear();
  clock.advance(SearchPage::quietPeriodMs * 2);
  testing_support::settle(20);
  EXPECT_TRUE(tabOf(state(), SearchTabType::user).convertData.empty());
  EXPECT_EQ(searchCalls(), before + 1);

  // Closed while the quiet period runs: the timer fires into nothing.
  field()->setText("wang");
  ASSERT_TRUE(SearchPage::quietTimerPending());
  sptClick(page()->findChild<QWidget*>("searchCancel"));
  testing_support::settle(10);
  EXPECT_EQ(page(), nullptr);
  clock.advance(SearchPage::quietPeriodMs);
  testing_support::settle(30);
  EXPECT_EQ(searchCalls(), before + 1);
}

TEST_F(SearchOverlayTest, TheAllTabKeepsItsOrderWhicheverSearchAnswersFirst) {
  openHome();
  ASSERT_NE(openSearch(), nullptr);
  showTab(SearchTabType::all);
  // "陈" finds 陈浩, his group and every record.
  const QString text = QStringLiteral("陈");
  auto ctx = page()->context();
  auto rowsOf = [&] { return tabOf(state(), SearchTabType::all).convertData; };
  auto hasRecords = [&] {
    for (const Info& r : rowsOf())
      if (r.resultType == 8)
        return true;
    return false;
  };
  auto hasServer = [&] {
    for (const Info& r : rowsOf())
      if (r.resultType == 11)
        return true;
    return false;
  };
  state().controller->text = text;
  std::vector<QString> orders[2];
  for (int serverFirst = 0; serverFirst < 2; ++serverFirst) {
    SCOPED_TRACE(serverFirst ? "server first" : "records first");
    ctx.dispatch(platform::pages::makeAction(SearchActionType::clearAllResult));
    const std::int64_t now = clock.wallMs() + serverFirst;
    auto server = platform::pages::makeAction(SearchActionType::searchAction,
                                              SearchServerQuery{text, 63, now, false});
    auto records = platform::pages::makeAction(SearchActionType::searchConverstationRecoder,
                                               SearchRecoderQuery{text, 63, 0, now});
    ctx.dispatch(serverFirst ? server : records);
    ASSERT_TRUE(waitFor(serverFirst ? std::function<bool()>(hasServer) : hasRecords));
    ctx.dispatch(serverFirst ? records : server);
    ASSERT_TRUE(waitFor([&] { return hasServer() && hasRecords(); }));
    orders[serverFirst] = sptKeys(rowsOf());
    // Open-by-ID after the server's sections, the five records and their more row last.
    const std::vector<std::int64_t> types = sptTypes(rowsOf());
    ASSERT_GE(types.size(), 7u);
    const std::vector<std::int64_t> tail(types.end() - 7, types.end());
    EXPECT_EQ(tail, (std::vector<std::int64_t>{11, 8, 8, 8, 8, 8, 108}));
    EXPECT_EQ(rowsOf()[types.size() - 7].groupLabel.value_or(""), "打开ZorviId为[陈]的会话");
    // Before them 陈浩 and the groups he is in.
    const std::vector<std::int64_t> head(types.begin(), types.end() - 7);
    ASSERT_GE(head.size(), 2u);
    EXPECT_EQ(head.front(), 1);
    EXPECT_TRUE(std::all_of(head.begin() + 1, head.end(), [](std::int64_t t) { return t == 6; }));
    // The newest record first.
    EXPECT_EQ(rowsOf()[types.size() - 6].recoderEntity->msgid.value_or(""), "m23");
  }
  EXPECT_EQ(orders[0], orders[1]);

  // A late answer to an older query changes nothing, even an empty one.
  const auto shown = sptKeys(rowsOf());
  SearchRowPayload late;
  late.text = QStringLiteral("陈浩");
  late.searchType = SearchTabType::all;
  ctx.dispatch(platform::pages::makeAction(SearchTabAction::searchResult, late));
  EXPECT_EQ(sptKeys(rowsOf()), shown);
  // Neither does the home's refresh.
  SearchRowPayload refresh;
  refresh.empty = true;
  ctx.dispatch(platform::pages::makeAction(SearchTabAction::searchResult, refresh));
  EXPECT_EQ(sptKeys(rowsOf()), shown);
}

TEST_F(SearchOverlayTest, MoreRowsTheRecordFilterAndTheKeys) {
  openHome();
  ASSERT_NE(openSearch(), nullptr);
  showTab(SearchTabType::all);
  // "." is in more than twenty of the demo's user names: five and a more row in the all tab.
  ASSERT_TRUE(search(".", [&] {
    const SearchState s = state();  // a copy: it must outlive the references into it
    const auto& rows = tabOf(s, SearchTabType::all).convertData;
    return tabOf(s, SearchTabType::all).text == "." &&
           std::any_of(rows.begin(), rows.end(), [](const Info& r) { return r.resultType == 11; });
  }));
  {
    const auto types = sptTypes(tabOf(state(), SearchTabType::all).convertData);
    ASSERT_GE(types.size(), 6u);
    EXPECT_EQ(std::vector<std::int64_t>(types.begin(), types.begin() + 6),
              (std::vector<std::int64_t>{1, 1, 1, 1, 1, 101}));
    EXPECT_EQ(lastSearchBody().value("length", ""), "5");
    EXPECT_EQ(lastSearchBody().value("action", ""), "63");
  }
  // Its more row switches to the users tab, which searches a page of twenty.
  QListView* all = listOf(SearchTabType::all);
  all->scrollTo(all->model()->index(5, 0));
  sptClick(all->viewport(), all->visualRect(all->model()->index(5, 0)).center());
  // Twenty users and, as more follow, a more row.
  ASSERT_TRUE(
      waitFor([&] { return tabOf(state(), SearchTabType::user).convertData.size() == 21; }));
  {
    std::vector<std::int64_t> page(20, 1);
    page.push_back(101);
    EXPECT_EQ(sptTypes(tabOf(state(), SearchTabType::user).convertData), page);
  }
  EXPECT_EQ(state().tabController, int(SearchTabType::user));
  EXPECT_EQ(lastSearchBody().value("length", ""), "20");

  // A users tab with more: the next page starts after the rows shown and is appended.
  auto page1 = nlohmann::json::parse(R"({"ret":true,"errcode":0,"data":[{"groupLabel":"联系人",
      "resultType":1,"hasMore":true,"info":[{"name":"甲","zorviname":"a1"},
      {"name":"乙","zorviname":"a2"},{"name":"丙","zorviname":"a3"}]}]})");
  rest().route("/search", {{"json", page1}});
  ASSERT_TRUE(search("more", [&] {
    return tabOf(state(), SearchTabType::user).text == "more" &&
           tabOf(state(), SearchTabType::user).convertData.size() == 4;
  }));
  EXPECT_EQ(sptTypes(tabOf(state(), SearchTabType::user).convertData),
            (std::vector<std::int64_t>{1, 1, 1, 101}));
  auto page2 = page1;
  page2["data"][0]["hasMore"] = false;
  page2["data"][0]["info"] = nlohmann::json::parse(R"([{"name":"丁","zorviname":"a4"}])");
  rest().route("/search", {{"json", page2}});
  QListView* users = listOf(SearchTabType::user);
  users->scrollTo(users->model()->index(3, 0));
  sptClick(users->viewport(), users->visualRect(users->model()->index(3, 0)).center());
  ASSERT_TRUE(waitFor([&] {
    return tabOf(state(), SearchTabType::user).convertData.size() == 4 &&
           tabOf(state(), SearchTabType::user).convertData[3].resultType == 1;
  }));
  EXPECT_EQ(lastSearchBody().value("start", ""), "3");
  EXPECT_EQ(tabOf(state(), SearchTabType::user).convertData[3].zorviname.value_or(""), "a4");
  rest().clearRoutes();

  // The records tab: twenty and a more row; the next page brings the last four.
  showTab(SearchTabType::recoder);
  ASSERT_TRUE(search(
      "发布", [&] { return tabOf(state(), SearchTabType::recoder).convertData.size() == 21; }));
  EXPECT_EQ(tabOf(state(), SearchTabType::recoder).convertData.back().resultType, 108);
  QListView* rec = listOf(SearchTabType::recoder);
  rec->scrollToBottom();
  testing_support::settle(5);
  const QModelIndex more = rec->model()->index(20, 0);
  sptClick(rec->viewport(), rec->visualRect(more).center());
  ASSERT_TRUE(
      waitFor([&] { return tabOf(state(), SearchTabType::recoder).convertData.size() == 24; }));
  EXPECT_EQ(tabOf(state(), SearchTabType::recoder).convertData.back().resultType, 8);
  // The list model was updated by key, never reset.
  auto* model = static_cast<SearchRowsModel*>(rec->model());
  EXPECT_EQ(model->stats().resets, 0);
  EXPECT_EQ(model->rowCount(), 24);

  // The filters: links and files each find their one message.
  // Each hit reads as its message showed: the link by its text, the file by its
  // name, no markup or file body.
  struct FilterCase {
    const char* label;
    RecoderType type;
    const char* msgid;
    QString line;
  };
  for (const FilterCase& c :
       {FilterCase{"links", RecoderType::link, "m22", "https://example.com/a陈浩发布页"},
        FilterCase{"files", RecoderType::file, "m23",
                   S::current().common_text_file() + " 陈浩发布包.zip"}}) {
    SCOPED_TRACE(c.label);
    sptClick(page()->findChild<QWidget*>(QStringLiteral("recoderFilter%1").arg(int(c.type))));
    EXPECT_EQ(tabOf(state(), SearchTabType::recoder).recoderType, c.type);
    ASSERT_TRUE(waitFor([&] {
      const SearchState s = state();  // a copy: it must outlive the references into it
      const auto& rows = tabOf(s, SearchTabType::recoder).convertData;
      return rows.size() == 1 && rows[0].recoderEntity->msgid == c.msgid;
    }));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(SearchRowsModel::hitLine(model->at(0)).toStdString(), c.line.toStdString());
    EXPECT_EQ(lastSearchBody().value("key", ""), "more") << "the records tab asked the server";
  }
  sptClick(page()->findChild<QWidget*>("recoderFilter0"));
  ASSERT_TRUE(
      waitFor([&] { return tabOf(state(), SearchTabType::recoder).convertData.size() == 21; }));

  // Keys: up on the first row and down on the last do nothing.
  auto index = [&] { return tabOf(state(), SearchTabType::recoder).currentSelectIndex; };
  key(Qt::Key_Up);
  EXPECT_EQ(index(), 0);
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  EXPECT_EQ(index(), 2);
  EXPECT_EQ(model->highlight(), 2);
  key(Qt::Key_Up);
  EXPECT_EQ(index(), 1);
  for (int i = 0; i < 30; ++i)
    key(Qt::Key_Down);
  EXPECT_EQ(index(), 20);
  // Enter on the last row, the more row, loads the next page.
  key(Qt::Key_Return);
  ASSERT_TRUE(
      waitFor([&] { return tabOf(state(), SearchTabType::recoder).convertData.size() == 24; }));
  EXPECT_NE(page(), nullptr);
}

TEST_F(SearchOverlayTest, TheTopGroupsHeaderStaysPinnedUntilTheNextHeaderPushesItUp) {
  // Five colleagues, then eight groups, then the open-by-ID row.
  nlohmann::json users = nlohmann::json::array(), groups = nlohmann::json::array();
  for (int i = 0; i < 5; ++i)
    users.push_back({{"name", "同事" + std::to_string(i)}, {"zorviname", "p" + std::to_string(i)}});
  for (int i = 0; i < 8; ++i)
    groups.push_back({{"label", "项目组" + std::to_string(i)},
                      {"uri", "pg" + std::to_string(i) + "@conference.zorvi.local"}});
  nlohmann::json answer = {
      {"ret", true},
      {"errcode", 0},
      {"data",
       nlohmann::json::array(
           {{{"groupLabel", "联系人"}, {"resultType", 1}, {"hasMore", false}, {"info", users}},
            {{"groupLabel", "群组"}, {"resultType", 6}, {"hasMore", false}, {"info", groups}}})}};
  rest().route("/search", {{"json", answer}});
  openHome();
  ASSERT_NE(openSearch(), nullptr);
  showTab(SearchTabType::all);
  ASSERT_TRUE(search("pin", [&] {
    return tabOf(state(), SearchTabType::all).text == "pin" &&
           tabOf(state(), SearchTabType::all).convertData.size() == 14;
  }));
  testing_support::settle(5);
  QListView* list = listOf(SearchTabType::all);
  auto* model = static_cast<SearchRowsModel*>(list->model());
  ASSERT_TRUE(model->startsGroup(5)) << "the groups start a header of their own";
  constexpr int header = 30;
  QScrollBar* bar = list->verticalScrollBar();
  auto scrollTo = [&](int y) {
    bar->setValue(y);
    testing_support::settle(2);
    EXPECT_EQ(bar->value(), y) << "the list is long enough to scroll there";
  };
  auto band = [&](int top, int height) {
    return list->viewport()->grab().toImage().copy(0, top, list->viewport()->width(), height);
  };
  // The headers as the rows draw them where they start.
  scrollTo(0);
  const QImage contacts = band(0, header);
  const int groupsAt = list->visualRect(model->index(5, 0)).top();
  ASSERT_GT(groupsAt, 3 * header);
  scrollTo(groupsAt);
  ASSERT_EQ(list->visualRect(model->index(5, 0)).top(), 0);
  const QImage groupsHeader = band(0, header);
  ASSERT_NE(contacts, groupsHeader);

  struct Case {
    const char* name;
    int scroll;    // offset from the groups' header
    int pushedBy;  // rows of the pinned header above the next header; 0: whole
    const QImage* pinned;
  };
  const Case cases[] = {
      {"inside the colleagues: their header on top", -groupsAt / 2, 0, &contacts},
      {"the groups' header 12 px below the top pushes it up", -12, 12, &contacts},
      {"inside the groups: their header on top", 40, 0, &groupsHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scrollTo(groupsAt + c.scroll);
    if (c.pushedBy == 0) {
      EXPECT_EQ(band(0, header), *c.pinned);
    } else {
      EXPECT_EQ(band(0, c.pushedBy),
                c.pinned->copy(0, header - c.pushedBy, c.pinned->width(), c.pushedBy));
      EXPECT_EQ(band(c.pushedBy, header), groupsHeader) << "the next header is whole below it";
    }
  }
  rest().clearRoutes();
}

TEST_F(SearchOverlayTest, AUserAGroupAndARecordOpenTheirConversationAndTheNextSearchStartsEmpty) {
  openHome();
  struct OpenCase {
    const char* name;
    SearchTabType tab;
    const char* text;
    QString conversation;
  };
  const OpenCase cases[] = {
      {"a user", SearchTabType::user, "chen", "chen.hao@zorvi.local"},
      {"a group", SearchTabType::group, "Aurora", "aurora@conference.zorvi.local"},
      {"a record", SearchTabType::recoder, "第3版", "aurora@conference.zorvi.local"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(openSearch(), nullptr);
    // Every opening starts empty.
    EXPECT_TRUE(field()->text().isEmpty());
    for (SearchTabType t :
         {SearchTabType::all, SearchTabType::user, SearchTabType::group, SearchTabType::recoder})
      EXPECT_TRUE(tabOf(state(), t).convertData.empty());
    showTab(c.tab);
    ASSERT_TRUE(search(c.text, [&] { return !tabOf(state(), c.tab).convertData.empty(); }));
    key(Qt::Key_Return);
    auto opened = [&] {
      const auto open = home()->context().state().currentDesktopConversation;
      return openId() == c.conversation &&
             (c.tab != SearchTabType::recoder || (open->isSelectRecoder && open->msgId == "m3"));
    };
    ASSERT_TRUE(waitFor(opened)) << openId().toStdString();
    EXPECT_EQ(page(), nullptr) << "the overlay stays open";
  }
}

TEST_F(SearchOverlayTest, AnUnreadableServerAnswerShowsAnErrorAndKeepsTheRest) {
  openHome();
  ASSERT_NE(openSearch(), nullptr);
  showTab(SearchTabType::all);
  const nlohmann::json replies[] = {
      {{"text", "<html>busy</html>"}},
      {{"json", {{"ret", true}, {"errcode", 0}, {"data", {{"sections", 1}}}}}},
      {{"json", nlohmann::json::parse(R"({"ret":true,"errcode":0,"data":[{"info":"x"}]})")}},
      {{"json",
        nlohmann::json::parse(R"({"ret":true,"errcode":0,"data":[{"info":[{"hit":7}]}]})")}},
      {{"status", 500}, {"text", "oops"}},
  };
  for (const nlohmann::json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    rest().route("/search", reply);
    const QString text = QStringLiteral("发布");
    field()->clear();
    ASSERT_TRUE(search(text, [&] {
      const SearchState s = state();  // a copy: it must outlive the references into it
      const auto& t = tabOf(s, SearchTabType::all);
      return t.serverFailed && t.text == text && t.convertData.size() >= 7;
    }));
    auto* note = page()->findChild<QWidget*>("searchTab3")->findChild<QLabel*>("searchError");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(page()));
    const auto types = sptTypes(tabOf(state(), SearchTabType::all).convertData);
    EXPECT_EQ(types, (std::vector<std::int64_t>{11, 8, 8, 8, 8, 8, 108}));
  }
  // A good answer takes the note away.
  rest().clearRoutes();
  field()->clear();
  ASSERT_TRUE(search("chen", [&] {
    const SearchState s = state();  // a copy: it must outlive the references into it
    const auto& t = tabOf(s, SearchTabType::all);
    return !t.serverFailed && t.text == "chen" && !t.convertData.empty() &&
           t.convertData.front().resultType == 1;
  }));
  EXPECT_FALSE(page()
                   ->findChild<QWidget*>("searchTab3")
                   ->findChild<QLabel*>("searchError")
                   ->isVisibleTo(page()));
}

}  // namespace
